// A program of its own that tracks events with the analytics library: it builds a client with the
// HTTP ingest sink and the on-disk queue, tracks a few events and drives the engine's frame loop
// until the ingest service has acknowledged them (or SECONDS, default 10, have passed).
//
//   analytics-client INGEST_BASE_URL QUEUE_FOLDER [SECONDS]     e.g. http://127.0.0.1:8080 ./queue
//
// Exits 0 when every event was delivered, 1 when some are still queued (they stay in the queue
// folder and go out with the next run), 2 for bad arguments.
#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Util/Guid.h"
#include "analytics/Runtime/AnalyticsClient.h"
#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsProperties.h"
#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"
#include "analytics/Runtime/Sink/HttpAnalyticsSink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace RuRoviVevuzivad::Analytics;

int main(int argc, char** argv) {
    const double seconds = argc == 4 ? std::atof(argv[3]) : 10.0;
    if (argc < 3 || argc > 4 || !(seconds > 0)) {
        std::fprintf(stderr, "usage: analytics-client INGEST_BASE_URL QUEUE_FOLDER [SECONDS]\n");
        return 2;
    }
    // The engine's frame loop on the real clock: web requests advance in RunFrame.
    Engine::Application::UseManualClock(false);
    Engine::Application::RunStartup();

    AnalyticsConfig config;
    config.Endpoint = argv[1];  // the sink posts to <Endpoint>/v1/ingest
    config.ProjectId = "example";
    config.Environment = "dev";
    config.ProjectKey = "example-key";
    config.QueueDirectory = argv[2];

    auto store = std::make_unique<FileAnalyticsQueueStore>(config.QueueDirectory, config.MaxQueueBytes);
    AnalyticsClient client(config, Engine::Guid::NewGuid().ToString(), "1.0.0", "linux",
                           std::make_shared<HttpAnalyticsSink>(config), std::move(store));

    AnalyticsProperties level;
    level.Set("level", 3).Set("mode", "story").Set("seconds", 41.5);
    client.Track("example_started");
    client.Track("level_completed", &level);
    client.Flush();  // send now instead of at the next batch interval

    // Real time has to pass between frames: the request runs on the network meanwhile, and the
    // buffer's timers advance by the frame time the client is ticked with.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                  std::chrono::duration<double>(seconds));
    while (client.Buffer().PendingCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        Engine::Application::RunFrame();
        client.Tick(Engine::Time::UnscaledDeltaTime());
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }

    const int pending = client.Buffer().PendingCount();
    if (pending == 0)
        std::printf("delivered every event\n");
    else
        std::printf("%d events still queued (%s)\n", pending, client.Buffer().LastError().value_or("waiting").c_str());
    client.Dispose();
    Engine::Application::Shutdown();
    return pending == 0 ? 0 : 1;
}

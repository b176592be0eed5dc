/*
 * Exercises the file-backed event queue store on real temporary folders, and its in-memory
 * counterpart in one closing test. Save hands a list to a background writer, Flush waits for that
 * writer and reports an outstanding failure, and Load picks the newest good snapshot from
 * queue.0.json and queue.1.json. Even generations normally go to the first file and odd ones to
 * the second, so a write leaves the newest good snapshot alone. Helpers build and decode snapshot
 * bytes directly, so the tests can plant files and inspect results without the store. Tests that
 * depend on timing hold the writer with a gate, and those about locks, kills and process exit fork
 * a child.
 */
#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"

#include "analytics/Runtime/Buffer/Internal/QueueSnapshotFile.h"
#include "analytics/Runtime/Buffer/MemoryAnalyticsQueueStore.h"
#include "tests/analytics/Buffer/AnalyticsTestSupport.h"
#include "tests/analytics/Support/QueueStoreSupport.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace RuRoviVevuzivad::Analytics;
using namespace RuRoviVevuzivad::Analytics::Testing;
using Engine::Testing::TempDir;

namespace {

// Opens in binary mode so that comparisons see the exact bytes on disk. A file that cannot be
// opened yields an empty string rather than an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// store reads the path.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

AnalyticsEventList Events(std::initializer_list<const char*> names) {
    AnalyticsEventList list;
    for (const char* n : names) list.push_back(MakeEvent(n));
    return list;
}

// Builds the full bytes of a snapshot file: the event list is serialised to JSON first, and that
// text becomes the payload of the encoded snapshot. The caller chooses the generation, so a file
// can be planted with a number that does not match its slot.
std::string SnapshotFileOf(std::int64_t generation, const AnalyticsEventList& events) {
    return Internal::EncodeSnapshot(generation, AnalyticsJson::SerializeEvents(events));
}

Internal::QueueSnapshot ReadSnapshot(const std::string& path) {
    return Internal::DecodeSnapshot(ReadFile(path));
}

// A failed ASSERT returns from this helper only, so the calling test records the failure and still
// runs its remaining lines.
void SaveAndFlush(FileAnalyticsQueueStore& store, const AnalyticsEventList& events) {
    store.Save(events);
    ASSERT_TRUE(store.Flush(5000));
}

// Holds the writer before each snapshot until the test lets it go. The hook shares the gate's
// state, so a writer still leaving the hook never touches a destroyed gate.
class WriterGate {
public:
    // Installs a process-wide hook, so only one gate should exist at a time. The lambda copies the
    // shared pointer and does not capture this.
    WriterGate() {
        Internal::SetBeforeSnapshotWriteHook([state = _state] {
            std::unique_lock lock(state->m);
            // The arrival is counted before the wait begins, so WaitArrived can return while the
            // writer is still held.
            ++state->arrived;
            state->cv.notify_all();
            // The wait releases the mutex, which lets the test take it in WaitArrived and Open.
            // Nothing sets open back to false, so once the gate has opened, later snapshots pass
            // straight through.
            state->cv.wait(lock, [&] { return state->open; });
        });
    }
    ~WriterGate() {
        // Removing the hook keeps later tests from being held. Opening afterwards also frees a
        // held writer when a failed assertion leaves the test early.
        Internal::SetBeforeSnapshotWriteHook({});
        Open();
    }
    // Returns false after five seconds instead of hanging the test run when the writer never
    // reaches the hook. Arrivals add up over the gate's lifetime.
    bool WaitArrived(int count) {
        std::unique_lock lock(_state->m);
        return _state->cv.wait_for(lock, std::chrono::seconds(5), [&] { return _state->arrived >= count; });
    }
    void Open() {
        std::lock_guard lock(_state->m);
        _state->open = true;
        _state->cv.notify_all();
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        bool open = false;
    };
    // The default initialiser runs before the constructor body, so the hook captures a valid
    // pointer.
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace

TEST(FileAnalyticsQueueStore, EmptyDirectoryLoadsNothingAndFirstSaveIsGenerationOne) {
    TempDir dir;
    // Neither level of this path exists yet, so the store has to create both.
    std::string folder = dir.File("nested/queue");
    FileAnalyticsQueueStore store(folder);
    EXPECT_TRUE(store.Load().empty());
    EXPECT_FALSE(store.LastError());
    EXPECT_EQ(store.MaxFileBytes(), 12587008);

    SaveAndFlush(store, Events({"a", "b"}));
    // Generation 1 is odd, so the first save goes to queue.1.json and the even slot stays absent.
    EXPECT_FALSE(std::filesystem::exists(folder + "/queue.0.json"));
    auto snapshot = ReadSnapshot(folder + "/queue.1.json");
    EXPECT_EQ(snapshot.Generation, 1);
    EXPECT_EQ(Names(AnalyticsJson::DeserializeEvents(snapshot.Payload)), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(std::filesystem::exists(folder + "/queue.lock"));
}

TEST(FileAnalyticsQueueStore, LoadsTheNewerGenerationAndWritesTheNextIntoTheOtherFile) {
    TempDir dir;
    // Both files match their slots: 4 is even and 5 is odd. The next generation, 6, is even and
    // replaces the older snapshot in queue.0.json.
    WriteFile(dir.File("queue.0.json"), SnapshotFileOf(4, Events({"four"})));
    WriteFile(dir.File("queue.1.json"), SnapshotFileOf(5, Events({"five", "five"})));
    FileAnalyticsQueueStore store(dir.Path());
    EXPECT_EQ(Names(store.Load()), (std::vector<std::string>{"five", "five"}));

    SaveAndFlush(store, Events({"six"}));
    EXPECT_EQ(ReadSnapshot(dir.File("queue.0.json")).Generation, 6);
    EXPECT_EQ(ReadSnapshot(dir.File("queue.1.json")).Generation, 5);  // the newest good one is never touched
}

TEST(FileAnalyticsQueueStore, SwappedFilesNeverHaveTheNewestOverwritten) {
    TempDir dir;
    // The newest snapshot sits in the wrong slot for its odd number. Generation 6 would go to
    // queue.0.json and destroy it, so the store skips to 7, which lands in queue.1.json. Once 7 is
    // on disk, 8 may replace the old file.
    std::string newest = SnapshotFileOf(5, Events({"five"}));
    WriteFile(dir.File("queue.0.json"), newest);
    WriteFile(dir.File("queue.1.json"), SnapshotFileOf(4, Events({"four"})));
    FileAnalyticsQueueStore store(dir.Path());
    EXPECT_EQ(Names(store.Load()), (std::vector<std::string>{"five"}));

    SaveAndFlush(store, Events({"seven"}));
    EXPECT_EQ(ReadFile(dir.File("queue.0.json")), newest);
    EXPECT_EQ(ReadSnapshot(dir.File("queue.1.json")).Generation, 7);
    SaveAndFlush(store, Events({"eight"}));
    EXPECT_EQ(ReadSnapshot(dir.File("queue.0.json")).Generation, 8);
    // The folder's lock must be released before the temporary store on the next line can open the
    // same folder.
    store.Dispose();
    EXPECT_EQ(Names(FileAnalyticsQueueStore(dir.Path()).Load()), (std::vector<std::string>{"eight"}));
}

// At the top of the 64-bit range the numbering starts again, and the store still holds only its
// two snapshot files and the lock file.
TEST(FileAnalyticsQueueStore, TopGenerationStartsTheNumberingAgainWithoutLosingASave) {
    constexpr std::int64_t Top = std::numeric_limits<std::int64_t>::max();
    // The largest 64-bit value is odd, so queue.1.json is its regular slot and queue.0.json is the
    // swapped case.
    for (int topSlot : {1, 0}) {
        SCOPED_TRACE("top generation in queue." + std::to_string(topSlot) + ".json");
        TempDir dir;
        WriteFile(dir.File("queue." + std::to_string(topSlot) + ".json"), SnapshotFileOf(Top, Events({"top"})));
        WriteFile(dir.File("queue." + std::to_string(1 - topSlot) + ".json"), SnapshotFileOf(8, Events({"old"})));
        {
            FileAnalyticsQueueStore store(dir.Path());
            EXPECT_EQ(Names(store.Load()), (std::vector<std::string>{"top"}));
            SaveAndFlush(store, Events({"after"}));
            // The restarted numbering is small, so a remaining top file would win the next Load
            // and hide the new save. It therefore has to be gone once the save is flushed.
            EXPECT_FALSE(std::filesystem::exists(dir.File("queue." + std::to_string(topSlot) + ".json")));
        }
        // Each pass opens a fresh store, so its numbering has to continue from what the previous
        // store left on disk.
        for (const char* name : {"again", "once_more"}) {
            FileAnalyticsQueueStore store(dir.Path());
            ASSERT_FALSE(store.Load().empty());
            SaveAndFlush(store, Events({name}));
        }
        FileAnalyticsQueueStore store(dir.Path());
        EXPECT_EQ(Names(store.Load()), (std::vector<std::string>{"once_more"}));
        EXPECT_FALSE(store.LastError());
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            files.insert(entry.path().filename().string());
        // Comparing the whole set of names also catches leftover temporary or renamed files.
        EXPECT_EQ(files, (std::set<std::string>{"queue.0.json", "queue.1.json", "queue.lock"}));
        for (int slot : {0, 1}) {
            auto snapshot = ReadSnapshot(dir.File("queue." + std::to_string(slot) + ".json"));
            // Three saves follow the restart, so the numbers must be small and positive. The upper
            // bound leaves room for one skipped number.
            EXPECT_GT(snapshot.Generation, 0);
            EXPECT_LT(snapshot.Generation, 5);
        }
    }
}

TEST(FileAnalyticsQueueStore, EqualGenerationsPreferTheEvenFile) {
    TempDir dir;
    // An odd generation on both sides shows that the tie is settled by the file and not by which
    // slot the number belongs to.
    WriteFile(dir.File("queue.0.json"), SnapshotFileOf(3, Events({"zero"})));
    WriteFile(dir.File("queue.1.json"), SnapshotFileOf(3, Events({"one"})));
    FileAnalyticsQueueStore store(dir.Path());
    EXPECT_EQ(Names(store.Load()), (std::vector<std::string>{"zero"}));
}

TEST(FileAnalyticsQueueStore, BadFileIsSkippedNamedAndClearedByTheNextWrite) {
    std::string payload = AnalyticsJson::SerializeEvents(Events({"x"}));
    std::string sum = Internal::SnapshotChecksum(payload);
    // Generation 9 beats the good file's 2, so a bad file that was wrongly accepted would be the
    // one loaded.
    auto member = [](const std::string& p) { return Internal::EncodeSnapshot(9, p); };
    // Most rows break one thing at a time; version 1, for instance, carries a matching checksum.
    // Text that does not parse, or a payload of the wrong shape, reports JsonException, while a
    // parsed snapshot that breaks a rule reports InvalidDataException.
    struct Case {
        const char* label;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"wrong checksum", std::string(member(payload)).replace(member(payload).find(sum), 4, "AAAA"), "InvalidDataException"},
        {"version 1", "{\"Version\":1,\"Generation\":9,\"Payload\":\"[]\",\"Checksum\":\"" + Internal::SnapshotChecksum("[]") + "\"}",
         "InvalidDataException"},
        {"generation 0", Internal::EncodeSnapshot(0, "[]"), "InvalidDataException"},
        {"missing payload", "{\"Version\":2,\"Generation\":9}", "InvalidDataException"},
        {"payload not an event list", Internal::EncodeSnapshot(9, "{\"not\":\"a list\"}"), "JsonException"},
        {"torn write", member(payload).substr(0, 40), "JsonException"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFile(dir.File("queue.0.json"), SnapshotFileOf(2, Events({"good"})));
        WriteFile(dir.File("queue.1.json"), c.bytes);
        FileAnalyticsQueueStore store(dir.Path());
        // Capture starts before Load, because the warning is logged during that call.
        Engine::Testing::LogCapture log;
        EXPECT_EQ(Names(store.Load()), (std::vector<std::string>{"good"}));
        EXPECT_EQ(store.LastError().value_or(""), c.error);
        EXPECT_EQ(log.Messages(Engine::LogType::Warning),
                  std::vector<std::string>{"[Analytics] queue snapshot skipped: " + dir.File("queue.1.json") + " (" +
                                           c.error + ")"});
        EXPECT_FALSE(store.Flush(0));  // an outstanding load failure answers false

        // The next write goes over the bad file (generation 3 is odd) and clears the error.
        SaveAndFlush(store, Events({"fixed"}));
        EXPECT_FALSE(store.LastError());
        EXPECT_EQ(ReadSnapshot(dir.File("queue.1.json")).Generation, 3);
    }
}

TEST(FileAnalyticsQueueStore, NullEntriesComeBackInTheirPlaces) {
    TempDir dir;
    AnalyticsProperties tricky;  // texts and nested nulls that must not count as entries
    tricky.Set("text", std::string("\\\",null,[{"));
    tricky.Set("none", std::optional<std::string>{});
    std::string list = AnalyticsJson::SerializeEvents({MakeEvent("a", BaseTime(), &tricky), MakeEvent("b")});
    // Finds the comma between the two events. With one-letter events, "[A,B]" has size 5 and its
    // comma at 2, so the next line takes one character from 1 and one from 3 and builds "[
    // null,A,null,B]". The space after the bracket checks that white space before a null is
    // accepted.
    std::size_t comma = list.find("},{") + 1;
    list = "[ null," + list.substr(1, comma - 1) + ",null," + list.substr(comma + 1, list.size() - comma - 2) + "]";
    WriteFile(dir.File("queue.1.json"), Internal::EncodeSnapshot(1, list));
    FileAnalyticsQueueStore store(dir.Path());
    AnalyticsEventList loaded = store.Load();
    // Stops here on a wrong size, because the lines below index up to 3.
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_FALSE(loaded[0]);
    EXPECT_EQ(loaded[1]->Name(), "a");
    EXPECT_FALSE(loaded[2]);
    EXPECT_EQ(loaded[3]->Name(), "b");
    EXPECT_FALSE(store.LastError());
}

TEST(FileAnalyticsQueueStore, IllFormedTextInsideListsAndObjectsIsStoredAsTextPropertiesAre) {
    // Ill-formed strings of the JSON parsing suites, as raw bytes (and one as an escape) inside a
    // stored list, an object's value and an object's name: each maximal ill-formed subpart becomes
    // one U+FFFD, exactly as in a text property, and the store reads back what it wrote.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* label;
        std::string stored;  // the string's bytes between its quotes
        std::string text;    // what a text property holds after the store's round trip
    };
    // A truncated sequence such as E2 82 is a valid beginning, so it counts as one subpart and
    // gives one replacement. In ED A0 80 the second byte cannot follow the first, so each of the
    // three bytes is replaced on its own. The escaped surrogate is expected to give the same
    // three.
    const Case cases[] = {
        {"lone continuation byte", "\x81", R},
        {"two continuation bytes", "a\x80\xBF", "a" + R + R},
        {"truncated two-byte sequence", "\xC3", R},
        {"truncated three-byte sequence", "\xE2\x82", R},
        {"truncated four-byte sequence, then ASCII", "\xF0\x9F\x98z", R + "z"},
        {"iso-latin-1 text", "caf\xE9", "caf" + R},
        {"ill-formed end of well-formed text", "\xE6\x97\xA5\xD1\x88\xFA", "\xE6\x97\xA5\xD1\x88" + R},
        {"overlong two-byte slash", "\xC0\xAF", R + R},
        {"overlong three-byte form", "\xE0\x80\xAF", R + R + R},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", R + R + R + R},
        {"six-byte form", "\xFC\x83\xBF\xBF\xBF\xBF", R + R + R + R + R + R},
        {"surrogate U+D800 in UTF-8", "\xED\xA0\x80", R + R + R},
        {"surrogate pair in UTF-8", "\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"0xFE", "\xFE", R},
        {"0xFF", "\xFF", R},
        {"0xFE 0xFF", "\xFE\xFF", R + R},
        {"escaped lone surrogate", "\\ud800", R + R + R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string str = "\"" + c.stored + "\"";
        // Puts the same string in four places: a list element, an object's value, an object's name
        // and a plain text property. The first three must come out the same as the last.
        const std::string stored = "[{\"props\":{\"list\":[" + str + ",1],\"object\":{\"k\":" + str + "," + str +
                                   ":true},\"text\":" + str + "},\"name\":\"level_up\"}]";
        {
            FileAnalyticsQueueStore store(dir.Path());
            SaveAndFlush(store, AnalyticsJson::DeserializeEvents(stored));
        }
        auto store = OpenStoreWhenFree(dir.Path());
        const AnalyticsEventList loaded = store->Load();
        // The error is dereferenced only when the expectation fails, which is exactly when it
        // holds a value.
        EXPECT_FALSE(store->LastError()) << *store->LastError();
        ASSERT_EQ(loaded.size(), 1u);
        const AnalyticsPropertyTable& props = loaded[0]->Props();
        const std::string written = "\"" + c.text + "\"";
        EXPECT_EQ(*props.Find("text"), AnalyticsValue(c.text));
        // Lists and objects are held as their JSON text, so the expected value includes the quotes
        // and has no spaces.
        EXPECT_EQ(*props.Find("list"), AnalyticsValue(AnalyticsOtherValue{"[" + written + ",1]"}));
        EXPECT_EQ(*props.Find("object"),
                  AnalyticsValue(AnalyticsOtherValue{"{\"k\":" + written + "," + written + ":true}"}));
    }
}

TEST(FileAnalyticsQueueStore, SizeLimitHoldsForReadingAndWriting) {
    TempDir dir;
    const std::int32_t maxQueueBytes = 100;  // files up to 4696 bytes
    {
        // One byte over the limit on disk: skipped without reading.
        std::string bytes = SnapshotFileOf(7, Events({"big"}));
        // Trailing spaces are valid JSON white space, so only the size changes. The padding brings
        // the file to 4697 bytes, and dropping one space below makes it 4696, which the same store
        // then accepts on a second Load.
        bytes.append(4696 - bytes.size() + 1, ' ');
        WriteFile(dir.File("queue.1.json"), bytes);
        FileAnalyticsQueueStore store(dir.Path(), maxQueueBytes);
        EXPECT_TRUE(store.Load().empty());
        EXPECT_EQ(store.LastError().value_or(""), "InvalidDataException");
        bytes.pop_back();  // exactly at the limit: read
        WriteFile(dir.File("queue.1.json"), bytes);
        EXPECT_EQ(Names(store.Load()), (std::vector<std::string>{"big"}));
    }
    {
        FileAnalyticsQueueStore store(dir.Path(), maxQueueBytes);
        store.Load();  // generation 7
        std::string before = ReadFile(dir.File("queue.1.json"));
        // Twenty events encode to more than 4696 bytes. Save itself does not report this; the
        // failure shows in Flush and LastError. The rejected snapshot would have been generation
        // 8, so queue.0.json must not appear.
        AnalyticsEventList many;
        for (int i = 0; i < 20; ++i) many.push_back(MakeEvent("many"));
        store.Save(many);
        EXPECT_FALSE(store.Flush(5000));
        EXPECT_EQ(store.LastError().value_or(""), "InvalidDataException");
        EXPECT_FALSE(std::filesystem::exists(dir.File("queue.0.json")));
        EXPECT_EQ(ReadFile(dir.File("queue.1.json")), before);
    }
}

TEST(FileAnalyticsQueueStore, SavesDuringAWriteCoalesceToTheNewest) {
    TempDir dir;
    FileAnalyticsQueueStore store(dir.Path());
    {
        WriterGate gate;
        // The writer has to be inside the hook with "first" before the next saves. Otherwise
        // "second" might replace "first" and only one snapshot would be written.
        store.Save(Events({"first"}));
        ASSERT_TRUE(gate.WaitArrived(1));
        store.Save(Events({"second"}));
        store.Save(Events({"third"}));
        EXPECT_FALSE(store.Flush(0));  // the writer is held
        gate.Open();
        ASSERT_TRUE(store.Flush(5000));
    }
    // Two snapshots were written: "first" (generation 1) and "third" (generation 2).
    EXPECT_EQ(Names(AnalyticsJson::DeserializeEvents(ReadSnapshot(dir.File("queue.1.json")).Payload)),
              (std::vector<std::string>{"first"}));
    auto newest = ReadSnapshot(dir.File("queue.0.json"));
    EXPECT_EQ(newest.Generation, 2);
    EXPECT_EQ(Names(AnalyticsJson::DeserializeEvents(newest.Payload)), (std::vector<std::string>{"third"}));
}

TEST(FileAnalyticsQueueStore, FailedWriteKeepsTheGenerationAndTargetsTheSameFileAgain) {
    TempDir dir;
    FileAnalyticsQueueStore store(dir.Path());
    // A directory occupies the path that generation 1 needs, and it is removed again before the
    // retry.
    std::filesystem::create_directory(dir.File("queue.1.json"));  // makes the first write fail
    store.Save(Events({"lost"}));
    EXPECT_FALSE(store.Flush(5000));
    EXPECT_EQ(store.LastError().value_or(""), "IOException");

    std::filesystem::remove(dir.File("queue.1.json"));
    SaveAndFlush(store, Events({"kept"}));
    EXPECT_FALSE(store.LastError());
    auto snapshot = ReadSnapshot(dir.File("queue.1.json"));
    // The failed attempt did not use up its number. Had it done so, this save would be generation
    // 2 in queue.0.json.
    EXPECT_EQ(snapshot.Generation, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("queue.0.json")));
}

TEST(FileAnalyticsQueueStore, FlushWithoutWriterReportsOutstandingFailureOnly) {
    TempDir dir;
    FileAnalyticsQueueStore store(dir.Path());
    // With nothing pending and no failure recorded, Flush succeeds even when the timeout is zero
    // or negative.
    EXPECT_TRUE(store.Flush(0));
    EXPECT_TRUE(store.Flush(-5));
}

TEST(FileAnalyticsQueueStore, DisposeStopsSavesAndReleasesTheLockForTheNextStore) {
    TempDir dir;
    auto first = std::make_unique<FileAnalyticsQueueStore>(dir.Path());
    // An open store in the same process makes the second constructor fail at once. Waiting applies
    // only to a store that is already disposed and still draining.
    EXPECT_THROW(FileAnalyticsQueueStore second(dir.Path()), Engine::IOException);

    // Dispose may be called twice; the second call has no effect that a caller would notice.
    first->Dispose();
    first->Dispose();
    // Written as try and catch because the test also checks the object name carried by the
    // exception.
    try {
        first->Save(Events({"late"}));
        FAIL() << "Save after Dispose must throw";
    } catch (const Engine::ObjectDisposedException& e) {
        EXPECT_EQ(e.ObjectName(), "FileAnalyticsQueueStore");
    }
    FileAnalyticsQueueStore second(dir.Path());
    EXPECT_TRUE(second.Load().empty());
}

TEST(FileAnalyticsQueueStore, DisposalDuringAWriteDrainsThePendingCopyBeforeReleasingTheLock) {
    TempDir dir;
    auto store = std::make_unique<FileAnalyticsQueueStore>(dir.Path());
    WriterGate gate;
    store->Save(Events({"one"}));
    ASSERT_TRUE(gate.WaitArrived(1));
    // Stays pending behind the held "one". Dispose must return without waiting for the writer,
    // since the gate opens only further down.
    store->Save(Events({"two"}));
    store->Dispose();
    store.reset();  // the writer keeps its own state alive
    // Another process is refused at once while the writer holds the lock.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it runs neither the temporary folder's destructor nor
    // the test framework's clean-up. Status 0 means the lock was refused, 1 means the store
    // opened.
    if (child == 0) {
        try {
            FileAnalyticsQueueStore other(dir.Path());
        } catch (const Engine::IOException&) {
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A store of this process on the same folder waits for the drain instead of failing.
    std::jthread opener([&] {
        // The delay lets the constructor below start while the lock is still held. The thread uses
        // the gate by reference and is declared after it, so it is joined before the gate is
        // destroyed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.Open();
    });
    FileAnalyticsQueueStore next(dir.Path());
    EXPECT_EQ(Names(next.Load()), (std::vector<std::string>{"two"}));
}

TEST(FileAnalyticsQueueStore, UnusableDirectoryFailsConstruction) {
    TempDir dir;
    // A regular file stands where a parent directory is needed, so the folder cannot be created.
    WriteFile(dir.File("file"), "x");
    EXPECT_THROW(FileAnalyticsQueueStore store(dir.File("file/sub")), Engine::IOException);
}

// Crash safety: a writer process killed at random moments never leaves the store without the
// newest complete snapshot it had flushed, and never hands out a torn one.
TEST(FileAnalyticsQueueStore, SurvivesKillsAtRandomMoments) {
    TempDir dir;
    std::mt19937 random(std::random_device{}());
    // Snapshot k holds (k % 40) + 1 events named "k<k>", each with its index and bulky texts (up to
    // half a megabyte in all) so that writes take long enough to be cut now and then.
    auto snapshotFor = [](std::int64_t k) {
        AnalyticsEventList list;
        std::string name = "k" + std::to_string(k);
        // The bound is inclusive, which gives the extra event: k = 100007 leaves remainder 7 and
        // yields 8 events. The loop further down checks this count, the names and the indexes to
        // detect a torn or mixed snapshot.
        for (int i = 0; i <= k % 40; ++i) {
            AnalyticsProperties props;
            props.Set("i", i);
            for (const char* bulk : {"b0", "b1", "b2", "b3", "b4", "b5"}) props.Set(bulk, std::string(2000, 'b'));
            list.push_back(MakeEvent(name, BaseTime(), &props));
        }
        return list;
    };

    // Carries over between rounds, so a round killed before confirming anything must still load at
    // least the last snapshot confirmed earlier.
    std::int64_t lastConfirmed = 0;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Starts at 100000 and rises by that much each round, so later rounds use larger numbers
        // and 0 can stand for nothing confirmed.
        std::int64_t base = (round + 1) * 100000;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            try {
                FileAnalyticsQueueStore store(dir.Path());
                store.Load();
                for (std::int64_t k = base;; ++k) {
                    store.Save(snapshotFor(k));
                    // Only each third snapshot is flushed and confirmed. The saves in between run
                    // on without waiting, so the kill can also fall on unconfirmed writes.
                    if (k % 3 == 0 && store.Flush(5000)) {
                        // Reported only once the snapshot is on disk.
                        if (::write(fds[1], &k, sizeof k) != sizeof k) _exit(3);
                    }
                }
            } catch (...) {
                _exit(2);
            }
        }
        ::close(fds[1]);
        // The kill comes 2 to 40 milliseconds after the fork, so it may strike before the child
        // has saved anything.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 40000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child loops for ever, so an ordinary exit means that it failed: 2 for an exception,
        // 3 for a short write to the pipe.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer process ended by itself: " << WEXITSTATUS(status);
        // Reads to the end of the pipe and keeps the last number. The read ends only because the
        // parent closed its own write end and the child is gone.
        std::int64_t k = 0;
        while (::read(fds[0], &k, sizeof k) == sizeof k) lastConfirmed = k;
        ::close(fds[0]);

        // Opening must succeed although the killed child left queue.lock behind. The store is
        // destroyed at the end of the round, before the next child opens the folder.
        FileAnalyticsQueueStore store(dir.Path());
        AnalyticsEventList loaded = store.Load();
        if (lastConfirmed == 0 && loaded.empty()) continue;  // nothing reached the disk yet
        ASSERT_FALSE(loaded.empty());
        std::string name = loaded.front()->Name().value_or("");
        std::int64_t loadedK = std::stoll(name.substr(1));
        ASSERT_EQ(static_cast<std::int64_t>(loaded.size()), loadedK % 40 + 1) << name;
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            ASSERT_EQ(loaded[i]->Name(), name);
            const AnalyticsValue* index = loaded[i]->Props().Find("i");
            ASSERT_TRUE(index);
            ASSERT_EQ(std::get<std::int64_t>(*index), static_cast<std::int64_t>(i));
        }
        // A later save may have reached the disk without being confirmed, so the loaded number can
        // be larger but not smaller.
        EXPECT_GE(loadedK, lastConfirmed);
    }
}

// Process exit with a write in flight: the exit waits for the writer, so it neither crashes in the
// libraries' exit-time clean-up nor loses the copy handed over last.
TEST(FileAnalyticsQueueStore, ExitWithAWriteInFlightNeitherCrashesNorLosesTheCopy) {
    TempDir dir;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string name = "round_" + std::to_string(round);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Allocated without a delete, so no destructor runs at exit, and in the odd rounds the
            // store is still open then.
            auto* store = new FileAnalyticsQueueStore(dir.Path());
            store->Load();
            AnalyticsEventList last;
            for (int i = 0; i < 40; ++i) last.push_back(MakeEvent(name));
            store->Save(last);
            // Half the rounds dispose first; the others exit with the store still open.
            if (round % 2 == 0) store->Dispose();
            // Unlike _exit, this runs the exit handlers and static destructors under test. It does
            // not destroy locals, so the child leaves the temporary folder in place for the
            // parent.
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0);
        FileAnalyticsQueueStore store(dir.Path());
        EXPECT_EQ(Names(store.Load()), std::vector<std::string>(40, name));
    }
}

TEST(MemoryAnalyticsQueueStore, KeepsCopiesAndCountsSaves) {
    MemoryAnalyticsQueueStore store;
    EXPECT_TRUE(store.Load().empty());
    AnalyticsEventList list = Events({"a", "b"});
    store.Save(list);
    // Emptying the caller's list must not change what the store kept. The pop_back below checks
    // the same for the list that Load returns.
    list.clear();
    EXPECT_EQ(Names(store.Snapshot), (std::vector<std::string>{"a", "b"}));

    AnalyticsEventList loaded = store.Load();
    loaded.pop_back();
    EXPECT_EQ(store.Snapshot.size(), 2u);
    EXPECT_EQ(store.Load().size(), 2u);

    // Saving an empty list still counts as a save, which makes two; the Load calls in between add
    // nothing.
    store.Save({});
    EXPECT_EQ(store.SaveCount(), 2);
    EXPECT_TRUE(store.Flush(0));
    EXPECT_FALSE(store.LastError());
}

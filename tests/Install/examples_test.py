#!/usr/bin/env python3
"""Builds and runs the example programs the way a studio would take the libraries in.

install mode (run by ctest): installs the build tree into a fresh temporary prefix, checks the
installed layout, builds both examples against it with find_package (and the analytics one with
pkg-config), and runs them: the analytics client against a loopback ingest service that checks
every batch and acknowledges it per event.

subdirectory mode (run by CI): builds examples/ as one project that takes in the source tree with
add_subdirectory, then runs both examples the same way.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

EXAMPLES = ("analytics-client", "frame-loop")


def run(cmd, **kwargs):
    print("+", " ".join(cmd), flush=True)
    return subprocess.run(cmd, check=True, **kwargs)


class Ingest:
    """The ingest service on 127.0.0.1: POST /v1/ingest, checked, answered per event."""

    def __init__(self):
        self.events = []
        self.problems = []
        ingest = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                status, answer = ingest.handle(self.path, self.headers, body)
                data = json.dumps(answer).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def handle(self, path, headers, body):
        problem = None
        if path != "/v1/ingest":
            problem = "posted to " + path
        elif headers.get("X-Project-Key") != "example-key" or headers.get("X-Analytics-Protocol") != "2":
            problem = "ingest headers missing"
        elif not headers.get("Content-Type", "").startswith("application/json"):
            problem = "content type " + headers.get("Content-Type", "")
        if problem:
            self.problems.append(problem)
            return 400, {"error": problem}
        batch = json.loads(body)
        if list(batch) != ["sent_at", "events"] or len(batch["sent_at"]) != 24:
            self.problems.append("batch envelope " + body.decode()[:80])
            return 400, {"error": "envelope"}
        results = []
        for index, event in enumerate(batch["events"]):
            if not event.get("event_id") or event.get("project_id") != "example":
                self.problems.append("event without its ids: %r" % event)
            self.events.append(event)
            results.append({"index": index, "event_id": event["event_id"], "status": "accepted"})
        return 200, {"results": results}

    def named(self, name):
        return [e for e in self.events if e.get("name") == name]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def closed_port_url():
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % s.getsockname()[1]


def check(condition, message):
    if not condition:
        raise SystemExit("FAILED: " + message)


def run_examples(binaries, work):
    """binaries: name -> list of paths of that example's builds."""
    for frame_loop in binaries["frame-loop"]:
        out = run([frame_loop, "3"], capture_output=True, text=True).stdout
        lines = out.splitlines()
        check(lines[:2] == ["FrameCounter: initialize", "PlayClock: initialize (frame counter found)"],
              "frame-loop created its subsystems by priority:\n" + out)
        check("PlayClock: tick at frame 3" in lines, "frame-loop ticked both subsystems each frame:\n" + out)
        check(lines[-2:] == ["PlayClock: shutdown", "FrameCounter: shutdown after 3 frames"],
              "frame-loop shut its subsystems down in order:\n" + out)

    for number, client in enumerate(binaries["analytics-client"]):
        queue = os.path.join(work, "queue-%d" % number)
        # No service yet: the events wait in the on-disk queue and the program says so.
        first = subprocess.run([client, closed_port_url(), queue, "1"], capture_output=True, text=True)
        check(first.returncode == 1 and "still queued" in first.stdout,
              "analytics-client without a service keeps its events: %d %s" % (first.returncode, first.stdout))
        check(os.path.isdir(queue) and len(os.listdir(queue)) > 0, "analytics-client wrote its queue folder")

        ingest = Ingest()
        try:
            second = subprocess.run([client, ingest.url, queue], capture_output=True, text=True, timeout=60)
        finally:
            ingest.close()
        check(second.returncode == 0, "analytics-client delivered: %d %s %s" %
              (second.returncode, second.stdout, second.stderr))
        check(not ingest.problems, "ingest saw bad requests: %r" % ingest.problems)
        # The earlier run's events come from the queue on disk, beside this run's own.
        started, completed = ingest.named("example_started"), ingest.named("level_completed")
        check(len(started) == 2 and len(completed) == 2, "both runs' events arrived: %r" %
              [e.get("name") for e in ingest.events])
        check(completed[0]["props"] == {"level": 3, "mode": "story", "seconds": 41.5},
              "properties on the wire: %r" % completed[0]["props"])
        ids = [e["event_id"] for e in ingest.events]
        check(len(ids) == len(set(ids)), "every event acknowledged once: %r" % ids)


def configure(source, build, args, extra):
    cmd = ["cmake", "-S", source, "-B", build, "-G", args.generator, "-DCMAKE_BUILD_TYPE=" + args.build_type]
    if args.cxx:
        cmd.append("-DCMAKE_CXX_COMPILER=" + args.cxx)
    if args.cc:
        cmd.append("-DCMAKE_C_COMPILER=" + args.cc)
    run(cmd + extra + args.cmake_arg, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", str(args.jobs)])


def readelf_runpaths(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "RPATH" in line or "RUNPATH" in line]


def install_mode(args, work):
    prefix = os.path.join(work, "prefix")
    run(["cmake", "--install", args.build, "--prefix", prefix], stdout=subprocess.DEVNULL)

    include = os.path.join(prefix, "include")
    for header in ("analytics/Runtime/AnalyticsClient.h", "subsystem/Runtime/SubsystemManager.h",
                   "Engine/Core/Application.h", "Scripts/AOT/Boot/BootUpdater.h"):
        check(os.path.isfile(os.path.join(include, header)), "installed header " + header)
    check(not os.path.exists(os.path.join(include, "tests")), "test fixtures stay out of the install")
    for package_file in ("VelmoConfig.cmake", "VelmoConfigVersion.cmake", "VelmoTargets.cmake"):
        check(os.path.isfile(os.path.join(prefix, "lib/cmake/Velmo", package_file)), "installed " + package_file)
    player = os.path.join(prefix, "bin/velmo-player")
    check(os.access(player, os.X_OK), "installed velmo-player")
    build_dir = os.path.realpath(args.build)
    programs = [os.path.join(prefix, "bin", f) for f in os.listdir(os.path.join(prefix, "bin"))]
    for binary in programs + [os.path.join(prefix, "lib", f) for f in os.listdir(os.path.join(prefix, "lib"))
                              if f.endswith(".so")]:
        for runpath in readelf_runpaths(binary):
            check(build_dir not in runpath and runpath.startswith("$ORIGIN"),
                  "%s runs from its install, not the build tree: %s" % (binary, runpath))
    # Every installed program starts from its install: the player, and the operators' tools.
    for program in sorted(os.listdir(os.path.join(prefix, "bin"))):
        help_text = run([os.path.join(prefix, "bin", program), "--help"], capture_output=True, text=True).stdout
        check(help_text.startswith("usage: " + program), "installed %s runs: %s" % (program, help_text[:80]))
    check(os.access(os.path.join(prefix, "bin/velmo-release"), os.X_OK), "installed velmo-release")

    binaries = {name: [] for name in EXAMPLES}
    for name in EXAMPLES:
        build = os.path.join(work, name)
        configure(os.path.join(args.source, "examples", name), build, args, ["-DCMAKE_PREFIX_PATH=" + prefix])
        binaries[name].append(os.path.join(build, name))

    # Without CMake: the compiler line that pkg-config gives.
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib/pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "velmo-analytics"], capture_output=True, text=True,
                env=env).stdout.split()
    pc_binary = os.path.join(work, "analytics-client-pkg-config")
    run([args.cxx or "c++", "-std=c++20", os.path.join(args.source, "examples/analytics-client/main.cpp"),
         "-o", pc_binary] + flags + ["-Wl,-rpath," + os.path.join(prefix, "lib")])
    binaries["analytics-client"].append(pc_binary)

    run_examples(binaries, work)


def subdirectory_mode(args, work):
    build = args.build or os.path.join(work, "build")
    configure(os.path.join(args.source, "examples"), build, args, [])
    check(not os.path.exists(os.path.join(build, "velmo", "tests")), "the taken-in tree builds no tests")
    run_examples({name: [os.path.join(build, name, name)] for name in EXAMPLES}, work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", choices=("install", "subdirectory"), default="install")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--build", help="install: the built tree to install; subdirectory: where to build")
    parser.add_argument("--cxx", help="C++ compiler for the examples")
    parser.add_argument("--cc", help="C compiler (subdirectory mode builds the libraries too)")
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--build-type", default="RelWithDebInfo")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--cmake-arg", action="append", default=[], help="passed to the examples' configure")
    args = parser.parse_args()
    if args.mode == "install" and not args.build:
        parser.error("install mode needs --build")
    work = tempfile.mkdtemp(prefix="velmo-examples-")
    try:
        (install_mode if args.mode == "install" else subdirectory_mode)(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("examples: all good")


if __name__ == "__main__":
    sys.exit(main())

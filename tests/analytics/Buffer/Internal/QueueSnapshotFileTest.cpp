/*
 * Checks the checksummed JSON text that carries a queue payload, and the file operations around
 * it. A payload goes through EncodeSnapshot and back through DecodeSnapshot, which must refuse
 * damaged text with a fixed exception kind. The file tests each work in a TempDir of their own and
 * cover replacement, size-limited reads and the lease on a directory. Refusals are compared by
 * type name through TypeNameOf.
 */
#include "analytics/Runtime/Buffer/Internal/QueueSnapshotFile.h"

#include "Engine/Util/Exception.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include <sys/wait.h>
#include <unistd.h>

using namespace RuRoviVevuzivad::Analytics::Internal;
using Engine::Testing::TempDir;

namespace {

// Turns what the action throws into a type name. A normal return gives the empty string, so an
// expected refusal that does not happen shows up as a mismatch.
std::string TypeNameOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return Engine::ExceptionTypeName(e);
    }
    return "";
}

}  // namespace

TEST(QueueSnapshotFile, EncodesTheFourMembersInOrderWithoutWhiteSpace) {
    std::string payload = "[{\"name\":\"a\\\"b\"}]";
    std::string bytes = EncodeSnapshot(5, payload);
    // The payload is JSON stored as a string, so it is escaped once more: its a\"b becomes a\\\"b
    // in the bytes.
    std::string expected = "{\"Version\":2,\"Generation\":5,\"Payload\":\"[{\\\"name\\\":\\\"a\\\\\\\"b\\\"}]\",\"Checksum\":\"" +
                           SnapshotChecksum(payload) + "\"}";
    EXPECT_EQ(bytes, expected);
    // Base64 turns the 32 bytes of a SHA-256 digest into 11 groups of 4 characters, hence 44.
    EXPECT_EQ(SnapshotChecksum(payload).size(), 44u);
    // SHA-256 of the empty text, Base64.
    EXPECT_EQ(SnapshotChecksum(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(QueueSnapshotFile, PayloadWithControlAndLineSeparatorsRoundTrips) {
    // The zero byte is appended as a char because a string built from a literal would end at it.
    std::string payload = std::string("tab\tnl\nnul") + '\0' + "\x01 \xC2\x85 \xE2\x80\xA8 \xE2\x80\xA9 \xC3\xA9 \xE4\xB8\xAD";
    std::string bytes = EncodeSnapshot(1, payload);
    EXPECT_NE(bytes.find("\\u0001"), std::string::npos);
    EXPECT_NE(bytes.find("\\u0085"), std::string::npos);
    EXPECT_NE(bytes.find("\\u2028"), std::string::npos);
    EXPECT_NE(bytes.find("\xC3\xA9"), std::string::npos);  // non-ASCII written as itself
    QueueSnapshot back = DecodeSnapshot(bytes);
    EXPECT_EQ(back.Payload, payload);
    EXPECT_EQ(back.Generation, 1);
}

TEST(QueueSnapshotFile, DecodeAcceptsByteOrderMarkAndCaseInsensitiveNames) {
    std::string payload = "[]";
    // A UTF-8 mark, names in another case, an unknown member and trailing white space must not
    // stop the decoding.
    std::string text = "\xEF\xBB\xBF { \"version\" : 2, \"GENERATION\": 9, \"payload\": \"[]\", \"extra\": [1], "
                       "\"checksum\": \"" + SnapshotChecksum(payload) + "\" } \n";
    QueueSnapshot s = DecodeSnapshot(text);
    EXPECT_EQ(s.Generation, 9);
    EXPECT_EQ(s.Payload, "[]");
}

TEST(QueueSnapshotFile, DecodeRefusesEveryBrokenSnapshotWithAFixedKind) {
    std::string sum = SnapshotChecksum("[]");
    // Text the parser refuses, or a value that does not fit its member, gives JsonException;
    // readable JSON that breaks a snapshot rule gives InvalidDataException. The torn case keeps 30
    // bytes and ends just after the P of the Payload name. 4294967298 is 2^32 + 2 and would pass
    // as version 2 if cut to 32 bits.
    struct Case {
        const char* label;
        std::string text;
        const char* kind;
    } cases[] = {
        {"null", "null", "InvalidDataException"},
        {"version 1", "{\"Version\":1,\"Generation\":1,\"Payload\":\"[]\",\"Checksum\":\"" + sum + "\"}", "InvalidDataException"},
        {"generation 0", "{\"Version\":2,\"Generation\":0,\"Payload\":\"[]\",\"Checksum\":\"" + sum + "\"}", "InvalidDataException"},
        {"no payload", "{\"Version\":2,\"Generation\":3,\"Checksum\":\"" + sum + "\"}", "InvalidDataException"},
        {"wrong checksum", "{\"Version\":2,\"Generation\":3,\"Payload\":\"[ ]\",\"Checksum\":\"" + sum + "\"}", "InvalidDataException"},
        {"no checksum", "{\"Version\":2,\"Generation\":3,\"Payload\":\"[]\"}", "InvalidDataException"},
        {"torn", EncodeSnapshot(3, "[]").substr(0, 30), "JsonException"},
        {"empty file", "", "JsonException"},
        {"trailing text", EncodeSnapshot(3, "[]") + "x", "JsonException"},
        {"too deep", "{\"a\":[[[[[[[[[]]]]]]]]],\"Version\":2}", "JsonException"},
        {"version wrapping to 2", "{\"Version\":4294967298,\"Generation\":3,\"Payload\":\"[]\",\"Checksum\":\"" + sum + "\"}",
         "JsonException"},
        {"generation beyond 64 bits", "{\"Version\":2,\"Generation\":18446744073709551615,\"Payload\":\"[]\",\"Checksum\":\"" + sum + "\"}",
         "JsonException"},
        {"version as text", "{\"Version\":\"2\",\"Generation\":3,\"Payload\":\"[]\",\"Checksum\":\"" + sum + "\"}",
         "JsonException"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(TypeNameOf([&] { DecodeSnapshot(c.text); }), c.kind);
    }
}

TEST(QueueSnapshotFile, ReadRefusesAnOversizedFileBeforeReadingIt) {
    TempDir dir;
    std::string path = dir.File("queue.0.json");
    // One byte over the limit of 100, while the same file passes a limit of 101 below: the limit
    // is inclusive.
    WriteFileDurably(path, std::string(101, 'x'));
    std::string out = "untouched";
    EXPECT_EQ(TypeNameOf([&] { ReadWholeFile(path, 100, out); }), "InvalidDataException");
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(ReadWholeFile(path, 101, out));
    EXPECT_EQ(out.size(), 101u);
    EXPECT_FALSE(ReadWholeFile(dir.File("missing.json"), 100, out));
}

TEST(QueueSnapshotFile, WriteReplacesTheWholeFile) {
    TempDir dir;
    std::string path = SnapshotPathForSlot(dir.Path(), 1);
    EXPECT_EQ(path, dir.File("queue.1.json"));
    WriteFileDurably(path, "a much longer first content");
    // Shorter than the first content, so old bytes left behind would show as a tail.
    WriteFileDurably(path, "short");
    std::string out;
    ASSERT_TRUE(ReadWholeFile(path, 1000, out));
    EXPECT_EQ(out, "short");
}

TEST(QueueSnapshotFile, NextTargetNeverReplacesTheNewestAndNeverOverflows) {
    constexpr std::int64_t Top = std::numeric_limits<std::int64_t>::max();
    // Even generations belong to slot 0, odd ones to slot 1. With 5 in slot 0, the number 6 would
    // land on the newest file, so 7 in slot 1 is taken. Top is odd, so after Top - 1 in slot 1 it
    // would hit the newest file too, and numbering restarts at 2 in slot 0.
    struct Case {
        std::int64_t newest;
        int newestSlot;
        std::int64_t generation;
        int slot;
        bool removeOther;
    } cases[] = {
        {0, -1, 1, 1, false},           // nothing stored yet
        {4, 0, 5, 1, false},            // the usual alternation
        {5, 1, 6, 0, false},
        {5, 0, 7, 1, false},            // files swapped by hand: skip a number to stay in the other file
        {4, 1, 6, 0, false},
        {Top - 1, 0, Top, 1, false},    // the last number still fits
        {Top, 1, 2, 0, true},           // numbering starts again; the old file must go
        {Top, 0, 1, 1, true},
        {Top - 1, 1, 2, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.newest) + " in slot " + std::to_string(c.newestSlot));
        SnapshotTarget target = NextSnapshotTarget(c.newest, c.newestSlot);
        EXPECT_EQ(target.Generation, c.generation);
        EXPECT_EQ(target.Slot, c.slot);
        EXPECT_EQ(target.Generation % 2, target.Slot);
        EXPECT_EQ(target.RemoveOther, c.removeOther);
    }
}

TEST(QueueSnapshotFile, WriteIntoAMissingDirectoryIsAnIoFailure) {
    TempDir dir;
    EXPECT_EQ(TypeNameOf([&] { WriteFileDurably(dir.File("nope/queue.0.json"), "x"); }), "IOException");
}

TEST(QueueSnapshotFile, LeaseIsExclusiveWithinAndAcrossProcesses) {
    TempDir dir;
    // Held until the release further down, so the second attempt here and the child's attempt both
    // meet a lease in use.
    int fd = AcquireQueueLease(dir.Path());
    EXPECT_EQ(TypeNameOf([&] { AcquireQueueLease(dir.Path()); }), "IOException");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code carries the result to the parent: 0 means the lease was granted, 7
        // refused, 9 another exception.
        int code = 0;
        try {
            AcquireQueueLease(dir.Path());
        } catch (const Engine::IOException&) {
            code = 7;  // refused, as it must be
        } catch (...) {
            code = 9;
        }
        // Skips destructors and exit handlers, so the child neither destroys its copy of dir nor
        // goes on with the test run.
        _exit(code);
    }
    // Waiting comes before the release, or the child could find the lease free.
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);

    ReleaseQueueLease(fd);
    int again = AcquireQueueLease(dir.Path());
    EXPECT_GE(again, 0);
    ReleaseQueueLease(again);
}

TEST(QueueSnapshotFile, CreateDirectoriesMakesParentsAndRefusesAFile) {
    TempDir dir;
    CreateDirectories(dir.File("a/b/c"));
    CreateDirectories(dir.File("a/b/c"));
    // The temporary stream closes at the end of this statement, so the file exists before the
    // check.
    std::ofstream(dir.File("plain")) << "x";
    EXPECT_EQ(TypeNameOf([&] { CreateDirectories(dir.File("plain")); }), "IOException");
}

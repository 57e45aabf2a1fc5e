#include "probe/command_line.h"
#include "probe/standard_output.h"

#include "fake_platform.h"
#include "fake_probe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const char kHint[] = ": use Tarnwick /? for help\r\n";

// What the stand-in probe returns: no exit code of the tool's own, so it can only have come from
// the probe.
const int kProbeResult = 42;

struct Outcome {
    int code;
    bool banner;
    std::string message; // what followed the banner
    std::string probe;   // how the probe was called ("" when it was not): see fake_probe.h
};

// The banner: a 79-column bar in bright white on blue, then two line breaks in 15, then 7.
bool TakeBanner(std::string* output) {
    if (fake.runs.size() < 2 || fake.runs[0].first != 31 || fake.runs[1].first != 15)
        return false;
    const std::string& bar = fake.runs[0].second;
    if (bar.size() != 79 || bar.rfind(" Tarnwick v1.01 ", 0) != 0 ||
        fake.runs[1].second != "\r\n\r\n")
        return false;
    output->erase(0, 79 + 4);
    return fake.attribute == 7;
}

// Runs the entry on a fresh console, after setup; the probe, when called, must be called once.
Outcome RunTool(
    std::vector<std::string> arguments, const std::function<void()>& setup = [] {}) {
    ResetFake();
    fakeProbe = FakeProbe();
    fakeProbe.result = kProbeResult;
    setup();
    arguments.insert(arguments.begin(), "tarnwick");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    int code = TarnwickMain(static_cast<int>(argv.size()), argv.data());
    Outcome outcome = {code, false, fake.output, ""};
    outcome.banner = TakeBanner(&outcome.message);
    EXPECT_LE(fakeProbe.calls.size(), 1u);
    if (!fakeProbe.calls.empty())
        outcome.probe = fakeProbe.calls[0];
    return outcome;
}

std::vector<std::string> Positionals(int count) {
    std::vector<std::string> list = {"127.0.0.1", "1"};
    while (static_cast<int>(list.size()) < count)
        list.push_back("extra");
    list.resize(static_cast<size_t>(count));
    return list;
}

std::vector<std::string> With(std::vector<std::string> list, const std::string& argument,
                              bool atFront) {
    list.insert(atFront ? list.begin() : list.end(), argument);
    return list;
}

} // namespace

TEST(CommandLine, ArgumentErrorsTheBannerAndWhatTheProbeIsGiven) {
    const std::string invalid =
        std::string("Error: Invalid arguments : use Tarnwick /? for help") + "\r\n\r\r\n";
    const std::string tooMany = std::string("Too many parameters ") + kHint;
    const std::string badPort = "Error: Port should be between 1 and 65535\r\r\n";
    const int probed = kProbeResult;
    struct Case {
        std::vector<std::string> arguments;
        Outcome expected;
    } cases[] = {
        {{}, {2, true, invalid, ""}},
        {{"/NB"}, {2, false, invalid, ""}},
        {{"/q"}, {2, false, "", ""}},
        {{"/X", "/DEBUG", "//help"}, {2, true, invalid, ""}}, // unknown switches change nothing
        {Positionals(10), {probed, true, "", "tarnwick 127.0.0.1 1"}}, // ten are accepted
        {Positionals(11), {3, false, tooMany, ""}},
        {With(Positionals(11), "/Q", true), {3, false, tooMany, ""}},
        {With(Positionals(11), "/Q", false), {3, false, tooMany, ""}},
        {{"127.0.0.1", "0"}, {1, true, badPort, ""}},
        {{"127.0.0.1", "65536"}, {1, true, badPort, ""}},
        {{"127.0.0.1", "70000"}, {1, true, badPort, ""}},
        {{"127.0.0.1", "smtp"}, {1, true, badPort, ""}},
        {{"127.0.0.1", "99999999999999999999"}, {1, true, badPort, ""}},
        {{"127.0.0.1", "smtp", "/Q"}, {1, false, "", ""}},
        {{"127.0.0.1", "smtp", "/nb"}, {1, false, badPort, ""}},
        {{"127.0.0.1", "1"}, {probed, true, "", "tarnwick 127.0.0.1 1"}},
        {{"127.0.0.1", "65535", "-nb"}, {probed, false, "", "tarnwick 127.0.0.1 65535"}},
        // The port text goes on as typed.
        {{"127.0.0.1", " +1"}, {probed, true, "", "tarnwick 127.0.0.1  +1"}},
        {{"127.0.0.1", "80abc", "/Q"}, {probed, false, "", "tarnwick 127.0.0.1 80abc quiet"}},
        // -80 becomes the switch /80, which nothing knows: the port stays 80.
        {{"127.0.0.1", "-80", "/NB"}, {probed, false, "", "tarnwick 127.0.0.1 80"}},
        {{"::1"}, {probed, true, "", "tarnwick ::1 80"}},
        // Lower-case switches act like upper-case ones.
        {{"127.0.0.1", "25", "/e", "/crlf"}, {probed, true, "", "tarnwick 127.0.0.1 25 echo crlf"}},
        {{"/E", "/CRLF", "/Q", "127.0.0.1"},
         {probed, false, "", "tarnwick 127.0.0.1 80 echo crlf quiet"}},
    };
    for (const Case& c : cases) {
        Outcome outcome = RunTool(c.arguments);
        std::string label;
        for (const std::string& argument : c.arguments)
            label += argument + " ";
        EXPECT_EQ(outcome.code, c.expected.code) << label;
        EXPECT_EQ(outcome.banner, c.expected.banner) << label;
        EXPECT_EQ(outcome.message, c.expected.message) << label;
        EXPECT_EQ(outcome.probe, c.expected.probe) << label;
    }
}

TEST(CommandLine, HelpSwitchesShowTheHelpAndEndTheRun) {
    for (const char* help : {"/?", "-?", "/H", "/h", "-h", "//HELP", "//H"}) {
        EXPECT_EXIT(RunTool({"127.0.0.1", help, "/X"}), testing::ExitedWithCode(0), "") << help;
    }
}

// Standard output refuses every write with the given error. The banner that cannot be written
// ends the run before the probe; a reader that has gone leaves the probe to earn the code; an
// argument error keeps its own code. Either way the stream is buffered or not, as into a file or
// onto a console: a failure must show through the flush and through a print that wrote at once.
TEST(CommandLine, OutputThatCannotBeWritten) {
    const std::string banner = "tarnwick: cannot write the banner to standard output: ";
    const std::string message = "tarnwick: cannot write the message to standard output: ";
    const int probed = kProbeResult;
    struct Case {
        std::vector<std::string> arguments;
        int error;
        int code;
        std::string probe;
        std::string standardError;
    } cases[] = {
        {{"127.0.0.1", "1"}, ENOSPC, 8, "", banner + "No space left on device\n"},
        {{"127.0.0.1", "1"}, EIO, 8, "", banner + "Input/output error\n"},
        {{"127.0.0.1", "1"}, EPIPE, probed, "tarnwick 127.0.0.1 1", ""},
        // Nothing is printed before the probe: its result stands, whatever it prints itself.
        {{"127.0.0.1", "1", "/NB"}, ENOSPC, probed, "tarnwick 127.0.0.1 1", ""},
        {{"127.0.0.1", "1", "/Q"}, ENOSPC, probed, "tarnwick 127.0.0.1 1 quiet", ""},
        {{"/NB"}, ENOSPC, 2, "", message + "No space left on device\n"},
        {{"/NB"}, EPIPE, 2, "", ""},
        {{"/Q"}, ENOSPC, 2, "", ""},
        {{"127.0.0.1", "0", "/NB"}, EFBIG, 1, "", message + "File too large\n"},
        {Positionals(11), EDQUOT, 3, "", message + "Disk quota exceeded\n"},
    };
    for (const Case& c : cases) {
        for (bool buffered : {false, true}) {
            std::string label = std::strerror(c.error) + std::string(buffered ? " buffered:" : ":");
            for (const std::string& argument : c.arguments)
                label += " " + argument;
            testing::internal::CaptureStderr();
            Outcome outcome = RunTool(c.arguments, [&c, buffered] {
                if (buffered)
                    UseBufferedStream();
                fake.streamError = c.error;
            });
            std::string standardError = testing::internal::GetCapturedStderr();
            std::clearerr(stdout);
            EXPECT_EQ(outcome.code, c.code) << label;
            EXPECT_EQ(outcome.probe, c.probe) << label;
            EXPECT_EQ(standardError, c.standardError) << label;
            EXPECT_EQ(fake.output, "") << label;
        }
    }
}

// The line on standard error names the error the failed write met, and a gone reader is told by
// it, whatever errno holds by the time the output is delivered: console calls and the like run
// between a failed print and the flush that reports it.
TEST(DeliverOutput, ReadsTheFailedWritesErrorNotErrnoNow) {
    struct Case {
        int error;
        int errnoSince;
        OutputOutcome outcome;
        std::string standardError;
    } cases[] = {
        {ENOSPC, EBADF, kOutputFailed,
         "tarnwick: cannot write the text to standard output: No space left on device\n"},
        {EPIPE, ENOSPC, kOutputReaderGone, ""},
        {ECONNRESET, EIO, kOutputReaderGone, ""},
    };
    for (const Case& c : cases) {
        ResetFake();
        fake.streamError = c.error;
        std::printf("text");
        errno = c.errnoSince;
        testing::internal::CaptureStderr();
        OutputOutcome outcome = DeliverOutput("tarnwick", "the text");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.standardError) << c.error;
        EXPECT_EQ(outcome, c.outcome) << c.error;
    }
}

#include "probe/command_line.h"

#include "fake_platform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char kHint[] = ": use Tarnwick /? for help\r\n";

struct Outcome {
    int code;
    bool banner;
    std::string message; // what followed the banner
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

Outcome RunTool(std::vector<std::string> arguments) {
    ResetFake();
    arguments.insert(arguments.begin(), "tarnwick");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    int code = TarnwickMain(static_cast<int>(argv.size()), argv.data());
    Outcome outcome = {code, false, fake.output};
    outcome.banner = TakeBanner(&outcome.message);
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

TEST(CommandLine, ArgumentErrorsAndTheBanner) {
    const std::string invalid =
        std::string("Error: Invalid arguments : use Tarnwick /? for help") + "\r\n\r\r\n";
    const std::string tooMany = std::string("Too many parameters ") + kHint;
    const std::string badPort = "Error: Port should be between 1 and 65535\r\r\n";
    const std::string refused1 = "tarnwick: Unable to connect to server '127.0.0.1' on port 1";
    struct Case {
        std::vector<std::string> arguments;
        Outcome expected;
    } cases[] = {
        {{}, {2, true, invalid}},
        {{"/NB"}, {2, false, invalid}},
        {{"/q"}, {2, false, ""}},
        {{"/X", "/DEBUG", "//help"}, {2, true, invalid}}, // unknown switches change nothing
        {Positionals(10), {1, true, refused1}},           // ten positionals are accepted
        {Positionals(11), {3, false, tooMany}},
        {With(Positionals(11), "/Q", true), {3, false, tooMany}},
        {With(Positionals(11), "/Q", false), {3, false, tooMany}},
        {{"127.0.0.1", "0"}, {1, true, badPort}},
        {{"127.0.0.1", "65536"}, {1, true, badPort}},
        {{"127.0.0.1", "70000"}, {1, true, badPort}},
        {{"127.0.0.1", "smtp"}, {1, true, badPort}},
        {{"127.0.0.1", "99999999999999999999"}, {1, true, badPort}},
        {{"127.0.0.1", "smtp", "/Q"}, {1, false, ""}},
        {{"127.0.0.1", "smtp", "/nb"}, {1, false, badPort}},
        {{"127.0.0.1", "1"}, {1, true, refused1}},
        {{"127.0.0.1", "65535", "-nb"},
         {1, false, "tarnwick: Unable to connect to server '127.0.0.1' on port 65535"}},
        {{"127.0.0.1", " +1"},
         {1, true, // the port text goes on as typed
          "tarnwick: Unable to connect to server '127.0.0.1' on port  +1"}},
        {{"127.0.0.1", "80abc", "/Q"}, {6, false, ""}},
    };
    for (const Case& c : cases) {
        Outcome outcome = RunTool(c.arguments);
        std::string label;
        for (const std::string& argument : c.arguments)
            label += argument + " ";
        EXPECT_EQ(outcome.code, c.expected.code) << label;
        EXPECT_EQ(outcome.banner, c.expected.banner) << label;
        EXPECT_EQ(outcome.message, c.expected.message) << label;
    }
}

TEST(CommandLine, PortTextGoesOnAsTyped) {
    Outcome outcome = RunTool({"127.0.0.1", "80abc", "/NB"});
    EXPECT_EQ(outcome.code, 6);
    EXPECT_EQ(outcome.message.rfind("tarnwick: getaddrinfo failed with error ", 0), 0u);
}

TEST(CommandLine, DashPortBecomesAnIgnoredSwitchAndPort80IsUsed) {
    Outcome outcome = RunTool({"127.0.0.1", "-80", "/NB"});
    EXPECT_EQ(outcome.message, "tarnwick: Unable to connect to server '127.0.0.1' on port 80");
    EXPECT_EQ(outcome.code, 1);
}

TEST(CommandLine, HelpSwitchesShowTheHelpAndEndTheRun) {
    for (const char* help : {"/?", "-?", "/H", "/h", "-h", "//HELP", "//H"}) {
        EXPECT_EXIT(RunTool({"127.0.0.1", help, "/X"}), testing::ExitedWithCode(0), "") << help;
    }
}

// Lower-case switches act like upper-case ones, end to end through a real loopback service.
TEST(CommandLine, LowerCaseEchoAndCrlfSwitches) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::thread service([listener] {
        int client = accept(listener, nullptr, nullptr);
        ASSERT_EQ(write(client, "hi\n", 3), 3);
        close(client);
    });
    Outcome outcome =
        RunTool({"127.0.0.1", std::to_string(ntohs(address.sin_port)), "/e", "/crlf"});
    service.join();
    close(listener);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_TRUE(outcome.banner);
    EXPECT_EQ(outcome.message, "hi\r\n\r\r\n");
}

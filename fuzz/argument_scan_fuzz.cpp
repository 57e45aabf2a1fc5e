// The argument scan and the port check on argument vectors made of the input split at its zero
// bytes. Each argument and the vector itself are heap blocks of exactly their size, so a read
// past an argument is an AddressSanitizer report. The scan is compared with the rules of the
// command line worked through once more on copies; the probe itself is never run.
#include "probe/command_line.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::size_t kMaxArguments = 20;

void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "argument scan invariant broken: %s\n", what);
        std::abort();
    }
}

bool SameIgnoringCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// What the scan should make of the arguments, worked out on copies.
struct Expected {
    ScanOutcome outcome = kScanned;
    std::vector<std::size_t> positions; // argv indices of the positionals
    std::vector<std::string> after;     // every argument after the scan; unexamined ones unchanged
    bool verbose = true, banner = true, echo = false, crlf = false;
};

Expected Scan(const std::vector<std::string>& arguments) {
    Expected expected;
    expected.after = arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string& argument = expected.after[i];
        if (!argument.empty() && argument[0] == '-')
            argument[0] = '/';
        if (!argument.empty() && argument[0] == '/') {
            if (argument == "/?" || SameIgnoringCase(argument, "/h") ||
                argument.compare(0, 3, "//H") == 0) {
                expected.outcome = kHelpRequested;
                return expected;
            }
            expected.crlf = expected.crlf || SameIgnoringCase(argument, "/crlf");
            expected.echo = expected.echo || SameIgnoringCase(argument, "/e");
            expected.banner = expected.banner && !SameIgnoringCase(argument, "/nb");
            expected.verbose = expected.verbose && !SameIgnoringCase(argument, "/q");
        } else if (expected.positions.size() == static_cast<std::size_t>(kMaxPositionals)) {
            expected.outcome = kTooManyPositionals;
            return expected;
        } else {
            expected.positions.push_back(i + 1);
        }
    }
    return expected;
}

// Leading white space, a sign, decimal digits; anything that does not fit in 1 to 65535 fails.
bool PortInRange(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 65535)
            return false;
    }
    return !negative && value >= 1;
}

char* HeapText(const std::string& text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; size > 0 && start <= size && arguments.size() < kMaxArguments;) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = size;
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }

    int argc = static_cast<int>(arguments.size()) + 1;
    char** argv =
        static_cast<char**>(std::malloc(sizeof(char*) * static_cast<std::size_t>(argc + 1)));
    argv[0] = HeapText("tarnwick");
    for (std::size_t i = 0; i < arguments.size(); ++i)
        argv[i + 1] = HeapText(arguments[i]);
    argv[argc] = nullptr;
    std::vector<char*> vector(argv, argv + argc + 1);

    ProbeOptions options;
    ScanOutcome outcome = ScanArguments(argc, argv, &options);
    Expected expected = Scan(arguments);

    Check(outcome == expected.outcome, "outcome");
    Check(options.positionalCount >= 0 && options.positionalCount <= kMaxPositionals,
          "positional count out of range");
    Check(static_cast<std::size_t>(options.positionalCount) == expected.positions.size(),
          "positional count");
    for (int i = 0; i < kMaxPositionals; ++i) {
        const char* entry = options.positionalList[i];
        if (i < options.positionalCount)
            Check(entry == argv[expected.positions[static_cast<std::size_t>(i)]],
                  "a positional does not refer to its argument");
        else
            Check(entry == nullptr, "a list entry past the count");
    }
    Check(std::strcmp(options.portText, "80") == 0, "the scan set the port");
    Check(options.verbose == expected.verbose && options.banner == expected.banner &&
              options.echo == expected.echo && options.crlf == expected.crlf,
          "switch flags");

    // Only the first character of an examined argument may change, and only '-' into '/'; the
    // program path, the vector and every argument after the one that ended the scan stay as they
    // were.
    Check(std::strcmp(argv[0], "tarnwick") == 0, "the program path changed");
    for (int i = 0; i <= argc; ++i)
        Check(argv[i] == vector[static_cast<std::size_t>(i)], "the vector changed");
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& now = expected.after[i];
        Check(std::memcmp(argv[i + 1], now.c_str(), now.size() + 1) == 0,
              "an argument changed other than its leading '-'");
    }

    for (int i = 1; i < argc; ++i)
        Check(IsValidPort(argv[i]) == PortInRange(argv[i]), "port check");

    for (int i = 0; i < argc; ++i)
        std::free(argv[i]);
    std::free(argv);
    return 0;
}

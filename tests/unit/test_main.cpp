// The entry of the unit test programs. The tests route stdout to the fake console, so results are
// reported on stderr instead.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct StderrPrinter : testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.failed())
            std::fprintf(stderr, "%s:%d: Failure\n%s\n",
                         result.file_name() ? result.file_name() : "", result.line_number(),
                         result.message());
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        std::fprintf(stderr, "[ %s ] %s.%s\n", info.result()->Passed() ? "      OK" : "FAILED  ",
                     info.test_suite_name(), info.name());
    }
    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        std::fprintf(stderr, "%d passed, %d failed\n", unit.successful_test_count(),
                     unit.failed_test_count());
    }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new StderrPrinter);
    int result = RUN_ALL_TESTS();
    // A filter that matches nothing is a mistake (a typo, a renamed test), never a pass.
    if (result == 0 && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter\n");
        return 1;
    }
    return result;
}

#include "base/no_destructor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts its destructions, so that a test can see the holder never runs it.
struct Tracked {
    static inline int destroyed = 0;
    Tracked(std::string n, int v) : name(std::move(n)), value(v) {}
    ~Tracked() { ++destroyed; }
    std::string name;
    int value;
};

TEST(NoDestructor, BuildsFromItsArgumentsAndNeverDestroys) {
    {
        base::NoDestructor<Tracked> held("state", 7);
        EXPECT_EQ(held->name, "state");
        EXPECT_EQ((*held).value, 7);
        held->value = 8;
        EXPECT_EQ(held.get()->value, 8);
        const base::NoDestructor<Tracked>& view = held;
        EXPECT_EQ(view->value, 8);
    }
    EXPECT_EQ(Tracked::destroyed, 0) << "leaving the scope must not destroy the value";
}

TEST(NoDestructor, KeepsTheValuesAlignment) {
    struct alignas(64) Wide {
        std::uint8_t bytes[64];
    };
    base::NoDestructor<Wide> held;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(held.get()) % 64, 0u);
}

// A function-local static is built once, even when threads reach it together.
std::vector<int>& Shared() {
    static base::NoDestructor<std::vector<int>> shared(3, 5);
    return *shared;
}

TEST(NoDestructor, FunctionLocalStaticIsBuiltOnce) {
    std::vector<std::thread> threads;
    std::vector<std::vector<int>*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &Shared(); });
    }
    for (std::thread& t : threads) t.join();
    for (std::vector<int>* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_EQ(Shared(), (std::vector<int>{5, 5, 5}));
}

// What the holder is for: an exit routine and threads that outlive main still find the value.
// In a death test's child, so that this process's exit stays its own.
std::string& ExitState() {
    static base::NoDestructor<std::string> state("still here");
    return *state;
}

TEST(NoDestructor, SurvivesUntilTheLastExitRoutine) {
    EXPECT_EXIT(
        {
            std::atexit([] {
                // Runs after the statics built before its registration are destroyed.
                std::_Exit(ExitState() == "still here" ? 3 : 4);
            });
            ExitState();
            std::exit(0);
        },
        testing::ExitedWithCode(3), "");
}

}  // namespace

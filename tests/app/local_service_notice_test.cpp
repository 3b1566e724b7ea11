// What the window says about its local stand-in: only a failed start is told.
#include "app/local_service_notice.h"

#include <gtest/gtest.h>

namespace {

// Only State::Failed produces text: a fixed prefix followed by the problem string exactly as
// given. NotLocal, Answering and Started all give a null QString.
TEST(LocalServiceNotice, OnlyAFailedStartIsTold) {
    using State = LocalServiceStart::State;
    struct Case {
        LocalServiceStart start;
        QString notice;
    };
    const Case cases[] = {
        {{State::NotLocal, ""}, QString()},
        {{State::Answering, ""}, QString()},
        {{State::Started, ""}, QString()},
        {{State::Failed, "chengyi_standin ended with status 1: cannot listen on 127.0.0.1:8936"},
         QStringLiteral("本地替身服务未能启动：chengyi_standin ended with status 1: cannot listen "
                        "on 127.0.0.1:8936")},
        {{State::Failed, "no chengyi-standin beside the program in /opt/x"},
         QStringLiteral("本地替身服务未能启动：no chengyi-standin beside the program in /opt/x")},
    };
    for (const Case& c : cases) {
        // The problem string labels a failing case; it is empty for the three states that give no
        // notice.
        EXPECT_EQ(LocalServiceNotice(c.start), c.notice) << c.start.problem;
    }
}

}  // namespace

#include "linecontrol/PollUntil.h"

#include <QTest>

#include <fcntl.h>
#include <future>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// How waits end: at a deadline already past, at once; with none, only once a descriptor is
// ready. Each wait runs where a test can give up on it, so that one that never ends fails.
class PollUntilTest : public QObject {
    Q_OBJECT

  private slots:
    void aDeadlineAlreadyPastEndsTheWaitAtOnce() {
        int ends[2];
        QVERIFY(pipe2(ends, O_CLOEXEC) == 0);
        pollfd waiting{ends[0], POLLIN, 0};
        auto waited = std::async(std::launch::async, [&] {
            return PollUntil({&waiting, 1}, Clock::now() - std::chrono::seconds(1));
        });
        const bool ended = waited.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!ended) {
            // Ends the stuck wait, so that the test can fail rather than hang.
            QCOMPARE(write(ends[1], "!", 1), ssize_t(1));
        }
        QVERIFY2(ended, "a deadline already past waited for ever");
        QCOMPARE(waited.get(), 0);
        QCOMPARE(MillisecondsLeft(Clock::now() - std::chrono::hours(1)), 0);
        close(ends[0]);
        close(ends[1]);
    }

    void withNoDeadlineTheWaitEndsOnlyWhenADescriptorIsReady() {
        int ends[2];
        QVERIFY(pipe2(ends, O_CLOEXEC) == 0);
        pollfd waiting{ends[0], POLLIN, 0};
        auto waited = std::async(std::launch::async, [&] {
            return PollUntil({&waiting, 1}, std::nullopt);
        });
        QCOMPARE(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        QCOMPARE(write(ends[1], "!", 1), ssize_t(1));
        QCOMPARE(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        QCOMPARE(waited.get(), 1);
        close(ends[0]);
        close(ends[1]);
    }
};

QTEST_GUILESS_MAIN(PollUntilTest)
#include "PollUntilTest.moc"

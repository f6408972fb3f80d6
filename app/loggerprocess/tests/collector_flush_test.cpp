// The final flush: what is uploaded, what reaches a cache file, and the next
// collector taking the cache files up.
#include "collector_fixture.h"
#include "file_cache_handler.h"
#include "qtplatform/host_validator.h"

namespace {

using namespace loggertest;
using loggerprocess::FileCacheHandler;
using loggerprocess::LogCollector;

class CollectorFlushTest : public CollectorTest {
protected:
    void addEvents(LogCollector& target, int count, std::string const& prefix)
    {
        // Messages are numbered from 1: prefix "batch " with count 3 gives "batch 1", "batch 2",
        // "batch 3".
        for (int i = 1; i <= count; ++i)
            target.addLog(event(prefix + std::to_string(i)));
    }

    // The messages of every record in the cache files, record by record; the
    // files stay.
    std::vector<std::vector<std::string>> cachedRecords() const
    {
        std::vector<std::vector<std::string>> records;
        for (auto const& file : cacheFiles()) {
            auto const bytes = QByteArray::fromStdString(fixtures::readFile(file));
            // The retry counts are ignored; each record becomes its events' messages in stored
            // order.
            for (auto const& [record, retries] : FileCacheHandler::decode(bytes, "test")) {
                std::vector<std::string> messages;
                for (auto const& event : record.object().value("events").toArray())
                    messages.push_back(event.toObject().value("message").toString().toStdString());
                records.push_back(messages);
            }
        }
        return records;
    }
};

TEST_F(CollectorFlushTest, PendingRecordsGoToACacheFileAndTheBatchIsUploaded)
{
    // Allowing only a host that never matches makes the upload of the five events, which fill a
    // batch, fail, leaving one pending record.
    HostValidator::instance().setAllowedHostPatterns({"nowhere.invalid"});
    auto& logs = makeCollector();
    addEvents(logs, 5, "pending ");
    ASSERT_EQ(logs.pendingCount(), 1u);
    // An empty pattern list allows every host again, so the three events below stay in the open
    // batch until the flush uploads them.
    HostValidator::instance().setAllowedHostPatterns({});
    addEvents(logs, 3, "batch ");

    logs.flushAndExit();
    ASSERT_TRUE(runUntil([&] { return finishedCount == 1; }));
    EXPECT_EQ(uploadedMessages(), (std::vector<std::string>{"batch 1", "batch 2", "batch 3"}));
    EXPECT_EQ(cachedRecords(), (std::vector<std::vector<std::string>>{
                                   {"pending 1", "pending 2", "pending 3", "pending 4", "pending 5"}}));

    // A second flush changes nothing.
    logs.flushAndExit();
    // The second flush must neither finish again nor start another upload.
    runFor(200ms);
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(ingestion.uploads().size(), 1u);
}

// Whatever the service answers, every event it did not confirm is cached.
TEST_F(CollectorFlushTest, WhatTheFinalUploadDoesNotConfirmIsCached)
{
    struct Case {
        const char* name;
        backend::Reply answer;
        bool allowed;
        std::vector<std::vector<std::string>> cached;
    };
    std::vector<std::string> const batch{"last 1", "last 2"};
    // A 400 is a refusal and its events are dropped, not cached. A hanging upload is cut off by
    // the 500 ms flush deadline well before its 60 s upload timeout, so it is cached. With no host
    // allowed, the upload never leaves and is cached too.
    Case const cases[] = {
        {"confirmed", backend::Reply::json(200, "{}"), true, {}},
        {"failed", backend::Reply::json(500, "{}"), true, {batch}},
        {"refused as a bad request", backend::Reply::json(400, "{}"), true, {}},
        {"never answered", backend::Reply::hangForever(), true, {batch}},
        {"no address allowed", backend::Reply::json(200, "{}"), false, {batch}},
    };
    auto timings = fastTimings();
    timings.uploadTimeout = 60s;
    timings.flushDeadline = 500ms;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new collector takes up the cache files it finds, so each case starts without the
        // previous case's files.
        for (auto const& file : cacheFiles())
            std::filesystem::remove(file);
        finishedCount = 0;
        ingestion.answer(c.answer);
        HostValidator::instance().setAllowedHostPatterns(c.allowed ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{"nowhere.invalid"});
        // makeCollector is given the timings that make the flush deadline, not the upload timeout,
        // decide the hanging case.
        auto& logs = makeCollector({}, timings);
        addEvents(logs, 2, "last ");
        logs.flushAndExit();
        ASSERT_TRUE(runUntil([&] { return finishedCount == 1; }, 10s));
        EXPECT_EQ(cachedRecords(), c.cached);
    }
}

TEST_F(CollectorFlushTest, AtTheDeadlineOpenUploadsAreCachedAndTheNextCollectorSendsThem)
{
    ingestion.answer(backend::Reply::hangForever());
    auto timings = fastTimings();
    timings.uploadTimeout = 60s;
    timings.flushDeadline = 1s;
    auto& logs = makeCollector({}, timings);
    addEvents(logs, 5, "open ");
    // The five events fill a batch whose upload hangs, so it stays in flight while the two events
    // below wait in the open batch.
    ASSERT_EQ(logs.inFlightCount(), 1u);
    addEvents(logs, 2, "batch ");

    logs.flushAndExit();
    runFor(300ms);
    // At 300 ms the 1 s deadline has not passed yet.
    EXPECT_EQ(finishedCount, 0) << "the flush waits for its uploads";
    ASSERT_TRUE(runUntil([&] { return finishedCount == 1; }, 10s));
    // At the deadline both the hanging record and the last batch are cached, as two separate
    // records.
    EXPECT_EQ(cachedRecords(), (std::vector<std::vector<std::string>>{
                                   {"open 1", "open 2", "open 3", "open 4", "open 5"}, {"batch 1", "batch 2"}}));

    // The next start: the cached records are pending, the files are gone, and
    // the first resend round delivers them.
    ingestion.uploads().clear();
    ingestion.answer(backend::Reply::json(200, "{}"));
    // A short first resend interval lets the next collector send its taken-up records soon after
    // it starts.
    timings.resend = 100ms;
    auto& next = makeCollector({}, timings);
    // Two pending records, one per cache file, and the files are deleted once read.
    EXPECT_EQ(next.pendingCount(), 2u);
    EXPECT_TRUE(cacheFiles().empty());
    // All seven events: five from the in-flight record and two from the batch.
    ASSERT_TRUE(runUntil([&] { return uploadedMessages().size() == 7u && next.pendingCount() == 0; }));
    // Two uploads at once: either may arrive first.
    auto messages = uploadedMessages();
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages,
              (std::vector<std::string>{"batch 1", "batch 2", "open 1", "open 2", "open 3", "open 4", "open 5"}));
}

TEST_F(CollectorFlushTest, FinishingWithoutAFlushCachesTheBatchAndThePendingRecords)
{
    HostValidator::instance().setAllowedHostPatterns({"nowhere.invalid"});
    auto& logs = makeCollector();
    addEvents(logs, 5, "pending ");
    addEvents(logs, 1, "batch ");
    // Without a flush nothing is uploaded; finishNow caches the pending record and the open batch
    // and reports finished before the event loop runs again.
    logs.finishNow();
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(cachedRecords(), (std::vector<std::vector<std::string>>{
                                   {"pending 1", "pending 2", "pending 3", "pending 4", "pending 5"}, {"batch 1"}}));
    // A second finishNow neither finishes again nor writes more records.
    logs.finishNow();
    EXPECT_EQ(finishedCount, 1);
}

} // namespace

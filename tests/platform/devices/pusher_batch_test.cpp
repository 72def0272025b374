// Batches of notices through the scripted device's pusher: order, splitting, answers.
#include "ChildProcess.h"
#include "DeviceFixture.h"

#include "platform/base/Errors.h"
#include "platform/devices/ScriptedProcDetBackend.h"

TEST_F(CDeviceTest, ABatchIsQueuedInOrderAsIfPushedOneByOne)
{
    CProcDetPusher pusher;
    // More than one message holds: the batch is split, and the order stays.
    const std::string big(20000, 'b');
    // The empty text and the one with a two-byte UTF-8 character must come back unchanged too; an
    // empty notice still takes a record and a sequence number.
    std::vector<std::string> texts = {"one", "", "dr\xC3\xA9i", big, big, big, "last"};
    std::vector<CProcDetPush> batch;
    for (size_t i = 0; i < texts.size(); ++i)
        batch.push_back({texts[i], i % 2 ? PROCDET_NOTICE_IMAGE_LOADED : PROCDET_NOTICE_CREATED});
    // Only this notice carries its own sequence number. The ones after it count on from there, so
    // the readback expects 1, 2, 9, 10 and so on up to 13.
    batch[2].sequence = 9;
    std::vector<DWORD> results;
    ASSERT_EQ(pusher.PushBatch(batch, &results), ERROR_SUCCESS);
    EXPECT_EQ(results, std::vector<DWORD>(texts.size(), ERROR_SUCCESS));
    std::vector<CReadRecord> recs;
    std::vector<BYTE> buf;
    // One read need not return the whole batch, so records are gathered until all seven are in.
    // The check for zero bytes ends the test instead of looping forever.
    while (recs.size() < texts.size())
    {
        const DWORD bytes = Read(buf);
        ASSERT_GT(bytes, 0u);
        for (auto& r : WalkRecords(buf, bytes))
            recs.push_back(r);
    }
    ASSERT_EQ(recs.size(), texts.size());
    const DWORD sequences[] = {1, 2, 9, 10, 11, 12, 13};
    for (size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_EQ(recs[i].text, texts[i]) << i;
        EXPECT_EQ(recs[i].sequence, sequences[i]) << i;
        EXPECT_EQ(recs[i].kind, batch[i].kind) << i;
    }
}

TEST_F(CDeviceTest, ABatchGivesEachNoticeItsOwnAnswer)
{
    CProcDetPusher pusher;
    // Half the bytes left after the text offset is already one-byte characters too many for a
    // record, so this notice is refused on its own.
    const std::string tooLong((PROCDET_READ_BUFFER_SIZE - PROCDET_RECORD_TEXT_OFFSET) / 2, 'x');
    const std::string fitsNoMessage(3 * PROCDET_READ_BUFFER_SIZE / 2, 'y');
    std::vector<DWORD> results;
    // The call reports a failure although "a" and "b" were queued; only the results tell which
    // notices got in.
    EXPECT_EQ(pusher.PushBatch({{"a"}, {tooLong}, {fitsNoMessage}, {"b"}}, &results),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(results, (std::vector<DWORD>{ERROR_SUCCESS, ERROR_INVALID_PARAMETER,
                                           ERROR_INVALID_PARAMETER, ERROR_SUCCESS}));
    std::vector<BYTE> buf;
    const auto recs = WalkRecords(buf, Read(buf));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].text, "a");
    EXPECT_EQ(recs[1].text, "b");
    // A stopped device refuses every notice of the batch; a refused peer gets no notice in.
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(m_device, IOCTL_PROCDET_STOP, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(pusher.PushBatch({{"c"}, {"d"}}, &results), ERROR_INVALID_STATE);
    // The vector still held four answers from the batch before; it now holds exactly two, so
    // results are replaced and not appended.
    EXPECT_EQ(results, (std::vector<DWORD>{ERROR_INVALID_STATE, ERROR_INVALID_STATE}));
    ASSERT_TRUE(
        DeviceIoControl(m_device, IOCTL_PROCDET_START, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(RunNobodyChild(
                  []
                  {
                      CProcDetPusher forged;
                      std::vector<DWORD> codes;
                      forged.PushBatch({{"forged"}, {"twice"}}, &codes);
                      // The comparison is made inside the child and handed back as 0 or 11.
                      return codes == std::vector<DWORD>{ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}
                                 ? 0
                                 : 11;
                  }),
              0);
    // This being the only record in the next read shows that none of the refused notices was
    // queued.
    ASSERT_EQ(pusher.Push("genuine"), ERROR_SUCCESS);
    const auto after = WalkRecords(buf, Read(buf));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].text, "genuine");
}

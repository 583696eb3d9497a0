/*
 * Checks the records the engines post to the main window. Each report is a WM_COMMAND whose wParam
 * is the command and whose lParam is a heap handle to a block; the fixture takes each block and
 * the decoders read it back. The tests cover block sizes and name limits for both engines, the FAT
 * date conversion, progress text cutting, reports without a block and the status hook, dropped
 * reports that must free their block, order across threads, decoder refusals and stop requests.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/FueComm.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/Reports.h"
#include "engine/ntfs/NueComm.h"
#include "platform/win/messages.h"
#include "platform/win/wintime.h"

namespace {

// One drained report: the command from wParam, the bytes taken out of its block, and whether a
// nonzero handle came with it.
struct Report {
    UINT command;
    std::vector<BYTE> data;  // the posted block, taken and freed
    bool hadBlock;
};

// Stands in for the main window: collects the reports and takes ownership of their blocks.
class ReportsTest : public ::testing::Test {
protected:
    platform::MessageQueue queue;
    HWND window = nullptr;

    // A message window set as main window, so every engine post lands in this queue.
    void SetUp() override {
        window = queue.CreateWindow();
        Controller::SetMainWindow(window);
    }
    // Drains first so blocks left by a failed test are taken before the window goes; the hook is
    // cleared so later tests do not feed a stale capture.
    void TearDown() override {
        Drain();
        Controller::SetMainWindow(nullptr);
        platform::DestroyMessageWindow(window);
        FueComm::SetStatusHook(nullptr);
    }
    std::vector<Report> Drain() {
        std::vector<Report> out;
        // Pops until the queue is empty; every message posted must be WM_COMMAND.
        while (auto m = queue.TryPop()) {
            EXPECT_EQ(m->message, WM_COMMAND);
            const auto handle = static_cast<OrvAlloc::HeapHandle>(m->lParam);
            out.push_back({static_cast<UINT>(m->wParam), OrvAlloc::TakeBlock(handle), handle != 0});
        }
        return out;
    }
};

// The NTFS limit below posts 1592 bytes for 775 characters, the largest block allowed; a result
// block with names of 3 and 5 characters takes 2 * (3 + 5) + 16 = 32 bytes.
TEST(RecordLayouts, BlockSizesFollowTheNames) {
    EXPECT_EQ(FileFoundBlockSize(775), kMaxPostedRecordBytes);
    EXPECT_EQ(FileResultBlockSize(3, 5), 32u);
}

TEST_F(ReportsTest, NtfsDeletedFileRecordCarriesEveryField) {
    // The low time 0x89ABCDEF and high time 0x01D9A0B1 are joined into one FileTime, and size 5000
    // with high part 1 gives (1 << 32) + 5000. The final TRUE adds the unknown-folder flag, and
    // NTFS records carry no second id.
    ASSERT_TRUE(NueComm::DeletedFileToController(1042, u"X:\\Docs\\report.txt", 0x89ABCDEF, 0x01D9A0B1, 5000, 1, FALSE));
    ASSERT_TRUE(NueComm::DeletedFileToController(77, u"orphan.doc", 0, 0, 10, 0, TRUE));
    const auto reports = Drain();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].command, ENG_FILE_FOUND);
    EXPECT_EQ(reports[0].data.size(), FileFoundBlockSize(18));
    const auto found = DecodeFileFound(reports[0].data.data(), reports[0].data.size());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->header.RecordFlags, RECORD_FLAG_NTFS);
    EXPECT_EQ(found->header.RecordId1, 1042u);
    EXPECT_EQ(found->header.RecordId2, RECORD_ID_NONE);
    EXPECT_EQ(found->header.DataSize, (1ULL << 32) + 5000);
    EXPECT_EQ(found->header.FileTime, 0x01D9A0B189ABCDEFULL);
    EXPECT_EQ(found->fullName, u"X:\\Docs\\report.txt");
    const auto orphan = DecodeFileFound(reports[1].data.data(), reports[1].data.size());
    ASSERT_TRUE(orphan.has_value());
    EXPECT_EQ(orphan->header.RecordFlags, RECORD_FLAG_NTFS | RECORD_FLAG_FOLDER_UNKNOWN);
    EXPECT_EQ(orphan->fullName, u"orphan.doc");
}

TEST_F(ReportsTest, NameLengthLimitsOfBothEngines) {
    // One character past 775 is refused, and nothing is posted for it.
    const std::u16string n775(775, u'n'), n776(776, u'n');
    EXPECT_TRUE(NueComm::DeletedFileToController(1, n775.c_str(), 0, 0, 0, 0, FALSE));
    EXPECT_FALSE(NueComm::DeletedFileToController(2, n776.c_str(), 0, 0, 0, 0, FALSE));
    // FAT: blocks must stay below 1568 bytes, so 762 characters (1566 bytes) is the longest.
    const std::u16string f762(762, u'f'), f763(763, u'f');
    EXPECT_TRUE(FueComm::DeletedFileToController(1, 2, f762.c_str(), 0, 0x3A21, 0, 0));
    EXPECT_FALSE(FueComm::DeletedFileToController(1, 2, f763.c_str(), 0, 0x3A21, 0, 0));
    const auto reports = Drain();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].data.size(), 1592u);
    EXPECT_EQ(reports[1].data.size(), 1566u);
}

TEST_F(ReportsTest, FatDeletedFileRecordConvertsTheDosTimeAsLocalTime) {
    // DOS date 0x3A21 packs year 29 after 1980, month 1 and day 1; with time 0 that is 1 January
    // 2009 at midnight.
    ASSERT_TRUE(FueComm::DeletedFileToController(0x00010020, 0x00000003, u"\\Docs\\a.txt", 0, 0x3A21, 123, 0));
    const auto reports = Drain();
    ASSERT_EQ(reports.size(), 1u);
    const auto found = DecodeFileFound(reports[0].data.data(), reports[0].data.size());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->header.RecordFlags, 0u);
    EXPECT_EQ(found->header.RecordId1, 0x00010020u);
    EXPECT_EQ(found->header.RecordId2, 3u);
    EXPECT_EQ(found->header.DataSize, 123u);
    // Built from the same calendar fields the DOS date holds, so the record's FileTime must match
    // these ticks exactly.
    SYSTEMTIME st{2009, 1, 0, 1, 0, 0, 0, 0};
    FILETIME expected{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &expected));
    EXPECT_EQ(found->header.FileTime, FileTimeTicks(expected));
}

TEST_F(ReportsTest, FileResultsOfBothEngines) {
    ASSERT_TRUE(NueComm::FileResultToController(RESULT_WRITTEN_FILLED, 1042, u"X:\\a.txt", u"/out/a.txt"));
    ASSERT_TRUE(FueComm::FileResultToController(RESULT_FAILED, 0, u"\\b.txt", u""));
    const std::u16string old781(781, u'o'), old782(782, u'o');  // 2 * (781 + 6) + 16 = 1590 fits 1592
    EXPECT_TRUE(FueComm::FileResultToController(RESULT_WRITTEN, 0, old781.c_str(), u"/out/o"));
    // Refused at 2 * (782 + 7) + 16 = 1594 bytes, which is over the 1592 limit.
    EXPECT_FALSE(FueComm::FileResultToController(RESULT_WRITTEN, 0, old782.c_str(), u"/out/oo"));
    const auto reports = Drain();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].data.size(), 1590u);
    EXPECT_EQ(reports[0].data.size(), FileResultBlockSize(8, 10));
    const auto first = DecodeFileResult(reports[0].data.data(), reports[0].data.size());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->resultCode, RESULT_WRITTEN_FILLED);
    EXPECT_EQ(first->recordId, 1042u);
    EXPECT_EQ(first->oldName, u"X:\\a.txt");
    EXPECT_EQ(first->newName, u"/out/a.txt");
    const auto second = DecodeFileResult(reports[1].data.data(), reports[1].data.size());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->newName, u"");
}

// Search progress carries no text, a started record cuts a 300-character text to 259, and recover
// progress keeps 260, so the two limits differ by one.
TEST_F(ReportsTest, ProgressRecordsCutTheirTexts) {
    const std::u16string long300(300, u'p');
    ASSERT_TRUE(NueComm::SearchProgressToController(ENG_SEARCH_PROGRESS, 4));
    ASSERT_TRUE(FueComm::SearchProgressToController(ENG_RECOVER_STARTED, 0, long300.c_str()));
    ASSERT_TRUE(FueComm::KestrunProgressToController(ENG_RECOVER_PROGRESS, 55, long300.c_str()));
    const auto reports = Drain();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].data.size(), sizeof(ProgressRecord));
    const auto search = DecodeProgress(reports[0].data.data(), reports[0].data.size());
    ASSERT_TRUE(search.has_value());
    EXPECT_EQ(search->percent, 4u);
    EXPECT_EQ(search->text, u"");
    const auto started = DecodeProgress(reports[1].data.data(), reports[1].data.size());
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->text.size(), 259u);
    EXPECT_EQ(reports[2].data.size(), sizeof(RecoverProgressRecord));
    const auto progress = DecodeRecoverProgress(reports[2].data.data(), reports[2].data.size());
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->percent, 55u);
    EXPECT_EQ(progress->text.size(), 260u);
}

TEST_F(ReportsTest, DataWithoutPayloadPostsHandleZeroAndFeedsTheStatusHook) {
    static std::vector<int> statuses;  // the hook is a plain function: what it sees is kept here
    statuses.clear();
    FueComm::SetStatusHook([](const char*, int status, LPCWSTR) { statuses.push_back(status); });
    // With no data and a length of 0 the post carries handle 0, and the last argument goes to the
    // status hook.
    ASSERT_TRUE(FueComm::DataToController(ENG_SEARCH_STARTED, nullptr, 0, STATUS_MSG_SEARCH_STARTED));
    ASSERT_TRUE(FueComm::MessageBoxToController(u"Volume not supported", u"Kestrex", MB_ICONSTOP, -1));
    ASSERT_TRUE(FueComm::DataToController(ENG_SEARCH_DONE, nullptr, 0, STATUS_MSG_SEARCH_DONE));
    const auto reports = Drain();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].command, ENG_SEARCH_STARTED);
    EXPECT_FALSE(reports[0].hadBlock);
    EXPECT_EQ(reports[1].command, ENG_MESSAGE_BOX);
    const auto box = DecodeMessageBox(reports[1].data.data(), reports[1].data.size());
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(std::u16string(box->Text), u"Volume not supported");
    EXPECT_EQ(box->Style, MB_ICONSTOP);
    EXPECT_EQ(box->OnceSlot, -1);
    EXPECT_EQ(reports[2].command, ENG_SEARCH_DONE);
    EXPECT_EQ(statuses, (std::vector<int>{STATUS_MSG_SEARCH_STARTED, STATUS_MSG_SEARCH_DONE}));
}

TEST_F(ReportsTest, AReportThatCannotBeDeliveredIsDroppedWithoutLeakingItsBlock) {
    OrvAlloc::HandleHeap& heap = OrvAlloc::Heap();
    // One block is allocated and freed so the heap has slots to count before the test.
    heap.Free(heap.Allocate(OrvAlloc::GHND, 8));  // make sure the heap has slots to count
    const DWORD freeBefore = heap.FreeSlots();
    // Posts fail without a window; the unchanged free-slot count shows that both blocks were given
    // back.
    Controller::SetMainWindow(nullptr);  // no window: the post fails
    EXPECT_FALSE(NueComm::DeletedFileToController(1, u"X:\\a", 0, 0, 0, 0, FALSE));
    EXPECT_FALSE(FueComm::DataToController(ENG_SEARCH_PROGRESS, "abcd", 4, -1));
    EXPECT_EQ(heap.FreeSlots(), freeBefore);

    Controller::SetMainWindow(window);
    // When no block can be obtained the report returns false and nothing reaches the queue.
    heap.FailObtainForTesting(0);  // the block cannot be had: nothing is posted
    EXPECT_FALSE(NueComm::DeletedFileToController(1, u"X:\\a", 0, 0, 0, 0, FALSE));
    EXPECT_TRUE(Drain().empty());
}

TEST_F(ReportsTest, ReportsFromAnEngineThreadArriveInTheOrderPosted) {
    // 302 reports in all: start, 300 found files whose RecordId1 runs from 16 to 315, then done;
    // the names cycle through a to z only so they differ.
    std::thread engine([] {
        FueComm::DataToController(ENG_SEARCH_STARTED, nullptr, 0, STATUS_MSG_SEARCH_STARTED);
        for (DWORD i = 0; i < 300; ++i) {
            const std::u16string name = u"X:\\f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
            NueComm::DeletedFileToController(i + 16, name.c_str(), 0, 0, i, 0, FALSE);
        }
        FueComm::DataToController(ENG_SEARCH_DONE, nullptr, 0, STATUS_MSG_SEARCH_DONE);
    });
    engine.join();
    const auto reports = Drain();
    ASSERT_EQ(reports.size(), 302u);
    EXPECT_EQ(reports.front().command, ENG_SEARCH_STARTED);
    EXPECT_EQ(reports.back().command, ENG_SEARCH_DONE);
    for (DWORD i = 0; i < 300; ++i) {
        const auto found = DecodeFileFound(reports[i + 1].data.data(), reports[i + 1].data.size());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->header.RecordId1, i + 16);
    }
}

// A zeroed block sized for a three-character name, with one character stored at offset 32, is a
// whole record.
TEST(Decoders, RefuseBlocksThatDoNotHoldAWholeRecord) {
    std::vector<BYTE> found(FileFoundBlockSize(3), 0);
    StoreLE<WCHAR>(found.data() + 32, u'a');
    EXPECT_TRUE(DecodeFileFound(found.data(), found.size()).has_value());
    // 40 bytes of 0x41 hold no NUL to end the name; the block cut to 20 bytes is shorter than a
    // header.
    std::vector<BYTE> unterminated(40, 0x41);
    EXPECT_FALSE(DecodeFileFound(unterminated.data(), unterminated.size()).has_value());
    EXPECT_FALSE(DecodeFileFound(found.data(), 20).has_value());
    // Zero bytes end the old name, but the x stored in the last two bytes leaves the new name
    // without its NUL.
    std::vector<BYTE> result(12, 0);  // old name ends, new name never does
    StoreLE<WCHAR>(result.data() + 10, u'x');
    EXPECT_FALSE(DecodeFileResult(result.data(), result.size()).has_value());
    // A block sized for a found file is refused by the progress and message-box decoders.
    EXPECT_FALSE(DecodeProgress(found.data(), found.size()).has_value());
    EXPECT_FALSE(DecodeMessageBox(found.data(), found.size()).has_value());
}

// RequestStop turns a busy engine to stop and leaves an idle one as it is.
TEST(EngineState, StopReachesOnlyBusyEngines) {
    EngineState& ntfs = Controller::StateOf(Controller::Engine::Ntfs);
    EngineState& fat = Controller::StateOf(Controller::Engine::Fat);
    ntfs = ENGINE_BUSY;
    fat = ENGINE_IDLE;
    Controller::RequestStop();
    EXPECT_EQ(ntfs.load(), ENGINE_STOP);
    EXPECT_EQ(fat.load(), ENGINE_IDLE);
    // The states belong to Controller and outlive this test, so NTFS is set back to idle for the
    // tests that follow.
    ntfs = ENGINE_IDLE;
}

}  // namespace

/*
 * Checks how CVarnisFile opens, shares, positions and reports on a real file in a temporary
 * folder. The fixture writes that file anew and removes the error log before each test, so that
 * the log texts looked for come from the test itself. Where two processes must compete, a peer
 * process holds the file, and Holder and Release wait for its answers to keep the order fixed.
 * Waiting goes through a recording clock, which gives the exact sleeps and can run a step of the
 * test in the middle of a wait.
 */
#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "common/CrashHarness.h"
#include "common/ProfileFiles.h"
#include "common/SleepRecorder.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <sys/stat.h>
#include <filesystem>

namespace {

using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using varnistest::SleepRecorder;

class VarnisFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        varnistest::SwitchErrorLog("Open failed", 1);
        // These 11 bytes are the starting point of the tests: the length checks count on them, and
        // finding them unchanged shows that a failed open cut nothing.
        WriteFile(path_, "old content");
        // The log (the program's own) holds only what this test reports.
        std::remove(GetVarnisApp().ErrorLogPath().c_str());
    }

    // A second process that holds `path_` open ("r" or "w") until told to go.
    std::unique_ptr<ChildProcess> Holder(const char* mode)
    {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{varnistest::PeerPath("varnis_peer"), "hold", path_, mode});
        // The answer comes when the peer has the file open. Without waiting for it, the test could
        // open the file first.
        EXPECT_EQ(child->ReadLine(), "held");
        return child;
    }
    // Returns after the peer has answered "closed", so an open that follows cannot meet the old
    // holder.
    static void Release(ChildProcess& holder)
    {
        holder.WriteLine("go");
        EXPECT_EQ(holder.ReadLine(), "closed");
    }
    static std::string Log() { return ReadFile(GetVarnisApp().ErrorLogPath()); }

    TempDir dir_;
    const std::string path_ = dir_ / "0001.Dat";
    // Declared before the scope that refers to it, so it is destroyed after that scope has ended.
    SleepRecorder clock_;
    sys::ScopedClock scoped_{clock_};
};

TEST_F(VarnisFileTest, ReaderWaitsForAWriterOfAnotherProcessAndGetsInWhenItLeaves)
{
    auto writer = Holder("w");
    // The hook runs inside the reader's own wait. At the third sleep the writer closes the file,
    // so the attempt after that sleep succeeds and exactly three sleeps are recorded.
    clock_.onSleep = [&](size_t n) {
        if (n == 3)
            Release(*writer);
    };
    CVarnisFile reader;
    ASSERT_TRUE(reader.Open(path_, CFile::modeRead));
    // The wait starts at 500 ms and grows by 1 ms with each attempt.
    EXPECT_EQ(clock_.sleeps, (std::vector<uint32_t>{500, 501, 502}));
    // A wait is logged even when the open succeeds in the end; "TimeOut" is added when the
    // attempts run out.
    EXPECT_NE(Log().find("Read  = '"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("TimeOut"), std::string::npos) << Log();
}

TEST_F(VarnisFileTest, WriterGivesUpAfter240AttemptsAndNeverCutsAFileThatIsRead)
{
    auto reader = Holder("r");
    CVarnisFile writer;
    // Cleared first, so that the value checked after the call was set by the failed open.
    errno = 0;
    EXPECT_FALSE(writer.Open(path_, CFile::modeCreate | CFile::modeWrite));
    EXPECT_NE(errno, 0);
    ASSERT_EQ(clock_.sleeps.size(), 240u);
    EXPECT_EQ(clock_.sleeps.front(), 500u);
    EXPECT_EQ(clock_.sleeps.back(), 739u);
    // The sleeps run from 500 to 739 ms: 240 * (500 + 739) / 2 = 148680.
    EXPECT_EQ(clock_.TotalMs(), 148680u);
    // The open asked for modeCreate, which empties a file. The old content is still there because
    // the cut waits until the file is held.
    EXPECT_EQ(ReadFile(path_), "old content");
    EXPECT_EQ(writer.GetFilePath(), "");
    const std::string log = Log();
    EXPECT_NE(log.find("Write = '"), std::string::npos) << log;
    EXPECT_NE(log.find("=TimeOut"), std::string::npos) << log;
    EXPECT_NE(log.find("CFileException in 'Open TimeOut' = '"), std::string::npos) << log;
    Release(*reader);
}

TEST_F(VarnisFileTest, ReadersShareAFile)
{
    auto other = Holder("r");
    CVarnisFile reader;
    ASSERT_TRUE(reader.Open(path_, CFile::modeRead));
    EXPECT_TRUE(clock_.sleeps.empty());
    // Filled with zeros, so the 11 bytes read are followed by a zero and can be taken as a string.
    char buf[32] = {};
    EXPECT_EQ(reader.Read(buf, sizeof buf), 11u); // a read past the end gives what there is
    EXPECT_EQ(std::string(buf), "old content");
    Release(*other);
}

// The sharing rule must hold between objects and not just between processes. A lock owned by the
// process, such as a classic fcntl lock, would let the second object in.
TEST_F(VarnisFileTest, TwoObjectsOfOneProcessKeepTheRulesToo)
{
    CVarnisFile writer;
    ASSERT_TRUE(writer.Open(path_, CFile::modeReadWrite));
    CVarnisFile reader;
    EXPECT_FALSE(reader.Open(path_, CFile::modeRead));
    EXPECT_EQ(clock_.sleeps.size(), 240u);
    writer.Close();
    // Drops the 240 sleeps of the refused open, so that the empty list shows the next one
    // succeeded at its first attempt.
    clock_.sleeps.clear();
    EXPECT_TRUE(reader.Open(path_, CFile::modeRead));
    EXPECT_TRUE(clock_.sleeps.empty());
}

// Retries are for a file that someone holds. A missing file, or a missing folder when creating, is
// reported at once as fileNotFound with errno ENOENT.
TEST_F(VarnisFileTest, MissingFileFailsAtOnce)
{
    const struct {
        std::string path;
        unsigned flags;
    } cases[] = {
        {dir_ / "missing.Dat", CFile::modeRead},
        {dir_ / "missing.Dat", CFile::modeReadWrite},
        {dir_ / "no/folder.Dat", CFile::modeCreate | CFile::modeWrite},
    };
    for (const auto& c : cases) {
        CVarnisFile file;
        CFileException error;
        errno = 0;
        EXPECT_FALSE(file.Open(c.path, c.flags, &error)) << c.path;
        EXPECT_EQ(errno, ENOENT) << c.path;
        EXPECT_EQ(error.GetCause(), CFileException::fileNotFound) << c.path;
        EXPECT_TRUE(clock_.sleeps.empty()) << c.path;
    }
}

TEST_F(VarnisFileTest, CreateCutsAFileOnlyOnceItIsHeld)
{
    CVarnisFile writer;
    ASSERT_TRUE(writer.Open(path_, CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(writer.GetLength(), 0u);
    writer.Write("new", 3);
    writer.Flush();
    writer.Close();
    EXPECT_EQ(ReadFile(path_), "new");

    CVarnisFile keep;
    // modeNoTruncate keeps the 3 bytes written above, so the end is at 3; two more bytes bring the
    // position to 5.
    ASSERT_TRUE(keep.Open(path_, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite));
    EXPECT_EQ(keep.SeekToEnd(), 3u);
    keep.WriteHuge("er", 2);
    EXPECT_EQ(keep.GetPosition(), 5u);
    // Two back from the end of 5 bytes is position 3, where "er" starts. The read then gets 2
    // bytes although 8 were asked for.
    EXPECT_EQ(keep.Seek(-2, CFile::end), 3u);
    char buf[8] = {};
    EXPECT_EQ(keep.ReadHuge(buf, sizeof buf), 2u);
    EXPECT_EQ(std::string(buf), "er");
    CFileStatus status;
    ASSERT_TRUE(keep.GetStatus(status));
    EXPECT_EQ(status.m_size, 5);
    EXPECT_EQ(keep.GetFilePath(), path_);
}

// A file that was never opened has no path, hence file = ''. The action names the call that
// failed, and the whole text is compared, so a changed wording shows up here.
TEST_F(VarnisFileTest, OperationsOnAClosedFileThrowWithTheirAction)
{
    const struct {
        const char* action;
        std::function<void(CVarnisFile&)> call;
    } cases[] = {
        {"invalid handle in GetLenght", [](CVarnisFile& f) { f.GetLength(); }},
        {"invalid handle in Seek", [](CVarnisFile& f) { f.Seek(0, CFile::begin); }},
        {"invalid handle in SeekToEnd", [](CVarnisFile& f) { f.SeekToEnd(); }},
        {"invalid handle in GetPosition", [](CVarnisFile& f) { f.GetPosition(); }},
        {"invalid handle in Read", [](CVarnisFile& f) { char c; f.Read(&c, 1); }},
        {"invalid handle in ReadHuge", [](CVarnisFile& f) { char c; f.ReadHuge(&c, 1); }},
        {"invalid handle in Write", [](CVarnisFile& f) { f.Write("x", 1); }},
        {"invalid handle in WriteHuge", [](CVarnisFile& f) { f.WriteHuge("x", 1); }},
        {"invalid handle in GetStatus", [](CVarnisFile& f) { CFileStatus s; f.GetStatus(s); }},
    };
    for (const auto& c : cases) {
        CVarnisFile never;
        try {
            c.call(never);
            ADD_FAILURE() << "no exception for " << c.action;
        } catch (const CVarnisException& e) {
            EXPECT_EQ(e.m_strText, std::string("Exception: file = ''\naction = ") + c.action);
        }
    }
    // Close is the exception: on a file that is not open it does nothing and does not throw.
    CVarnisFile never;
    EXPECT_NO_THROW(never.Close());
    // The log holds the text before the exception leaves, in one line.
    EXPECT_NE(Log().find("Exception: file = '' action = invalid handle in GetStatus"),
              std::string::npos)
        << Log();
}

TEST_F(VarnisFileTest, FailedWriteThrowsForTheFile)
{
    CVarnisFile reader;
    ASSERT_TRUE(reader.Open(path_, CFile::modeRead));
    try {
        reader.Write("x", 1);
        ADD_FAILURE() << "a write to a file opened for reading went through";
    } catch (const CVarnisException& e) {
        EXPECT_EQ(e.m_strText, "Exception: file = '" + path_ + "'\naction = Write failed");
        // The description is in m_strText, while the general message stays empty. That is why the
        // log entry for this class in the next test ends with = ''.
        EXPECT_EQ(ExceptionMessage(e, 500), "");
        EXPECT_EQ(ExceptionClassName(e), "CVarnisException");
    }
}

TEST_F(VarnisFileTest, ReportedExceptionsNameClassOperationAndMessage)
{
    // a second apart, so that no entry replaces another
    ReportException("IVRDBMSaveArchive", CVarnisException("Exception: file = 'x'\naction = y"));
    // This moves the recording clock on by a second without the test taking that long.
    clock_.Sleep(1000);
    ReportException("IVRDBRGetSamples", CFileException(CFileException::diskFull, 28, "/a/b"));
    clock_.Sleep(1000);
    ReportException("IVRDBWAddSample", std::runtime_error(std::string(600, 'm')));
    const std::string log = Log();
    EXPECT_NE(log.find("=CVarnisException in 'IVRDBMSaveArchive' = ''"), std::string::npos) << log;
    EXPECT_NE(log.find("=CFileException in 'IVRDBRGetSamples' = '"), std::string::npos) << log;
    // the message is cut to 500 characters
    EXPECT_NE(log.find("in 'IVRDBWAddSample' = '" + std::string(500, 'm') + "'"), std::string::npos)
        << log;
}

TEST_F(VarnisFileTest, StatusByName)
{
    CFileStatus status;
    EXPECT_TRUE(CVarnisFile::GetStatus(path_, status));
    EXPECT_EQ(status.m_size, 11);
    // Bit 0x10 of the attributes marks a folder: clear for the file, set for the directory below.
    EXPECT_EQ(status.m_attribute & 0x10, 0);
    EXPECT_TRUE(CVarnisFile::GetStatus(dir_.Path(), status));
    EXPECT_EQ(status.m_attribute & 0x10, 0x10);
    EXPECT_FALSE(CVarnisFile::GetStatus(dir_ / "missing", status));
}

// Whether the open file is the one its path names, after what other
// programs may do to the path; the same object opened on another file
// looks at that one.
TEST_F(VarnisFileTest, AnOpenFileIsAtItsPathOnlyWhileThePathNamesIt)
{
    const std::string other = dir_ / "0002.Dat";
    struct Case {
        const char* what;
        std::function<void()> change;
        bool at;
    };
    const Case cases[] = {
        {"left alone, written to", [&] { WriteFile(path_, "new content, longer"); }, true},
        {"removed", [&] { std::remove(path_.c_str()); }, false},
        {"removed and made anew", [&] { std::remove(path_.c_str()); WriteFile(path_, "anew"); }, false},
        {"replaced by a rename", [&] { WriteFile(other, "x"); std::rename(other.c_str(), path_.c_str()); }, false},
        {"renamed away", [&] { std::rename(path_.c_str(), other.c_str()); }, false},
        {"another name made and the old one removed",
         [&] { ::link(path_.c_str(), other.c_str()); std::remove(path_.c_str()); }, false},
    };
    // The cases share two names, so the loop first removes the second name and writes the first
    // one anew; otherwise a case would start from what the one before left.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::remove(other.c_str());
        WriteFile(path_, "old content");
        CVarnisFile file;
        ASSERT_TRUE(file.Open(path_, CFile::modeReadWrite));
        struct stat st {};
        // Checked before the change too, so that a false afterwards is due to the change alone.
        EXPECT_TRUE(file.StatAtPath(st));
        k.change();
        EXPECT_EQ(k.at, file.StatAtPath(st));
        EXPECT_EQ(k.at, file.IsAtPath());
        // The length of "new content, longer": the file was written in place, so the open file
        // shows the new size.
        if (k.at)
            EXPECT_EQ(19, st.st_size);
        file.Close();
        // Open again, on the other name where the file went there.
        const std::string now = std::filesystem::exists(path_) ? path_ : other;
        // After "removed" neither name exists, so modeCreate is needed to make the file;
        // modeNoTruncate leaves an existing one as it is. The object must now compare with the
        // file just opened, not with the one from before.
        ASSERT_TRUE(file.Open(now, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite));
        EXPECT_TRUE(file.StatAtPath(st));
        file.Close();
    }
}

} // namespace

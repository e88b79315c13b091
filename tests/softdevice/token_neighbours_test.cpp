// What stands beside a token folder is not ours unless a swap of ours provably made it: another
// token named FOLDER.new, a user's folder holding files of a token's names, a link to a third
// token, a folder of a staging name without a record, and records that are not ours (writable
// by others, two links, a link, a FIFO, another user's) are left byte for byte as they are by
// every call. A record of ours is honoured.
#include "devicecore/result_codes.h"
#include "softdevice/provision.h"
#include "softdevice/token_file.h"
#include "softdevice/token_install.h"
#include "temp_token.h"
#include "token_calls.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

const char kStagingLike[] = ".new-0123456789abcdef";

// The scene of one row: the token folder and a folder elsewhere for links to point at.
struct CScene {
    std::string folder;
    std::string elsewhere;
    std::vector<std::string> watched; // the paths that must stay as they are
    std::string skip;                 // why the row cannot be set up here
};

int32_t ProvisionAt(const std::string& folder) {
    return ProvisionToken(folder, kTestPin, CTempToken::DefaultOptions());
}

bool MakeFolderLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
    // Wine may answer yes and leave nothing at the name.
    return CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0 &&
           GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

bool MakeHardLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
    return CreateHardLinkA(link.c_str(), target.c_str(), nullptr) != 0;
#else
    return ::link(target.c_str(), link.c_str()) == 0;
#endif
}

// A record of ours in form, naming FOLDER.new-0123456789abcdef and no aside.
void WriteRecordNamingStagingLike(const std::string& path) {
    CByteWriter payload;
    payload.Text("0123456789abcdef");
    payload.Text("");
    ASSERT_EQ(WriteRecordFile(path, "SWAP", 1, payload.Result()), kOk);
}

// A whole token at FOLDER.new-0123456789abcdef: what a planted record would have moved in.
void TokenAtStagingLike(CScene* s) {
    ASSERT_EQ(ProvisionAt(s->folder + kStagingLike), kOk);
    s->watched.push_back(s->folder + kStagingLike);
}

struct CNeighbourRow {
    const char* name;
    bool folderPresent; // the token at FOLDER stays; else FOLDER is missing
    std::function<void(CScene*)> make;
};

const std::vector<CNeighbourRow>& NeighbourRows() {
    static const std::vector<CNeighbourRow> rows = {
        {"AnotherTokenNamedNew", true,
         [](CScene* s) {
             ASSERT_EQ(ProvisionAt(s->folder + ".new"), kOk);
             s->watched.push_back(s->folder + ".new");
         }},
        {"AnotherTokenNamedNewWhereFolderIsMissing", false,
         [](CScene* s) {
             ASSERT_EQ(ProvisionAt(s->folder + ".new"), kOk);
             s->watched.push_back(s->folder + ".new");
         }},
        {"UserFolderWithTokenFileNames", true,
         [](CScene* s) {
             std::string mine = s->folder + ".new";
             ASSERT_TRUE(MakePrivateFolder(mine));
             for (const char* name :
                  {"key.bin", "token.info", "cert.bin", "pin.state", "key.bin.tmp", "token.lock"}) {
                 WriteFileBytes(JoinPath(mine, name), {'m', 'i', 'n', 'e'});
             }
             s->watched.push_back(mine);
         }},
        {"LinkToAThirdToken", true,
         [](CScene* s) {
             ASSERT_EQ(ProvisionAt(s->elsewhere), kOk);
             if (!MakeFolderLink(s->elsewhere, s->folder + ".new")) {
                 s->skip = "no folder links here";
             }
             s->watched = {s->folder + ".new", s->elsewhere};
         }},
        {"LinkToAThirdTokenWhereFolderIsMissing", false,
         [](CScene* s) {
             ASSERT_EQ(ProvisionAt(s->elsewhere), kOk);
             if (!MakeFolderLink(s->elsewhere, s->folder + ".new")) {
                 s->skip = "no folder links here";
             }
             s->watched = {s->folder + ".new", s->elsewhere};
         }},
        {"StagingNameWithoutRecord", false, TokenAtStagingLike},
        {"RecordWithTwoLinks", false,
         [](CScene* s) {
             TokenAtStagingLike(s);
             std::string record = SwapRecordPath(s->folder);
             WriteRecordNamingStagingLike(record);
             if (!MakeHardLink(record, JoinPath(s->elsewhere, "linked"))) {
                 s->skip = "no hard links here";
             }
             s->watched.push_back(record);
         }},
#ifndef _WIN32
        {"RecordWritableByOthers", false,
         [](CScene* s) {
             TokenAtStagingLike(s);
             std::string record = SwapRecordPath(s->folder);
             WriteRecordNamingStagingLike(record);
             ASSERT_EQ(chmod(record.c_str(), 0666), 0);
             s->watched.push_back(record);
         }},
        {"RecordWritableByOthersBesideAToken", true,
         [](CScene* s) {
             TokenAtStagingLike(s);
             std::string record = SwapRecordPath(s->folder);
             WriteRecordNamingStagingLike(record);
             ASSERT_EQ(chmod(record.c_str(), 0622), 0);
             s->watched.push_back(record);
         }},
        {"RecordThroughALink", false,
         [](CScene* s) {
             TokenAtStagingLike(s);
             std::string real = JoinPath(s->elsewhere, "record");
             WriteRecordNamingStagingLike(real);
             ASSERT_EQ(symlink(real.c_str(), SwapRecordPath(s->folder).c_str()), 0);
             s->watched.push_back(SwapRecordPath(s->folder));
             s->watched.push_back(real);
         }},
        {"RecordIsAFifo", true,
         [](CScene* s) {
             TokenAtStagingLike(s);
             ASSERT_EQ(mkfifo(SwapRecordPath(s->folder).c_str(), 0600), 0);
             s->watched.push_back(SwapRecordPath(s->folder));
         }},
        {"RecordOfAnotherUser", false,
         [](CScene* s) {
             TokenAtStagingLike(s);
             std::string record = SwapRecordPath(s->folder);
             WriteRecordNamingStagingLike(record);
             if (geteuid() != 0) {
                 s->skip = "giving a file to another user needs root";
             } else {
                 ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
             }
             s->watched.push_back(record);
         }},
#endif
    };
    return rows;
}

class NeighbourTest : public ::testing::TestWithParam<std::tuple<CNeighbourRow, CTokenCall>> {};

TEST_P(NeighbourTest, EveryCallLeavesWhatIsNotOursAsItIs) {
    const CNeighbourRow& row = std::get<0>(GetParam());
    const CTokenCall& call = std::get<1>(GetParam());
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    CScene scene;
    scene.folder = token.Folder();
    CTempToken elsewhere(false);
    scene.elsewhere = elsewhere.Folder();
    row.make(&scene);
    if (!scene.skip.empty()) {
        GTEST_SKIP() << scene.skip;
    }
    if (!row.folderPresent) {
        RemoveFolder(token.Folder());
    }
    SetEnv("VARNOTTE_SOFTDEVICE_DIR", token.Folder());
    std::vector<CTreeSnapshot> before;
    for (const std::string& path : scene.watched) {
        before.push_back(SnapshotTree(path));
        ASSERT_FALSE(before.back().empty()) << path;
    }
    call.run(token.Folder());
    for (size_t i = 0; i < scene.watched.size(); ++i) {
        EXPECT_EQ(SnapshotTree(scene.watched[i]), before[i]) << scene.watched[i];
    }
    const std::string callName = call.name;
    if (!row.folderPresent && callName != "Init" && callName != "InitForce") {
        EXPECT_FALSE(PathPresent(token.Folder())) << "nothing was moved in";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NeighbourTest,
                         ::testing::Combine(::testing::ValuesIn(NeighbourRows()),
                                            ::testing::ValuesIn(EveryTokenCall())),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::get<1>(row.param).name;
                         });

// The control for the rows above: a record of ours, naming a whole token where the folder is
// missing, is a swap cut between its two moves, and the next call finishes it.
TEST(NeighbourTest, OwnRecordIsHonoured) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    ASSERT_EQ(ProvisionAt(token.Folder() + kStagingLike), kOk);
    WriteRecordNamingStagingLike(SwapRecordPath(token.Folder()));
    RemoveFolder(token.Folder());
    CTokenStatus status;
    EXPECT_EQ(ReadTokenStatus(token.Folder(), &status), kOk);
    EXPECT_FALSE(PathPresent(token.Folder() + kStagingLike));
    EXPECT_FALSE(PathPresent(SwapRecordPath(token.Folder())));
}

} // namespace
} // namespace varnotte::softdevice::testing

// The kept settings: copy, check and restore of the engine's local-storage file
// before the engine opens it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "settings.h"

namespace fs = std::filesystem;

namespace {

// A store laid out as the engine writes it: WAL journal, ItemTable of UTF-16 values.
void make_store(const std::string& file, int items) {
    fs::create_directories(fs::path(file).parent_path());
    fs::remove(file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;"
                     "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)",
                 nullptr, nullptr, nullptr);
    for (int i = 0; i < items; ++i) {
        std::string key = "pv.k" + std::to_string(i);
        std::u16string value(700, u'x'); // about a page for each item, so damage hits data
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?, ?)", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size() * 2), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

void overwrite(const std::string& file, std::streamoff at, size_t n, char c) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(std::string(n, c).data(), static_cast<std::streamsize>(n));
}

void cut_to_half(const std::string& file) { fs::resize_file(file, fs::file_size(file) / 2); }

void garbage(const std::string& file) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 20000; ++i) f.put(static_cast<char>((i * 7919) & 0xff));
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pv-settings-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        store = pv::settings_store_path(dir);
        copy = pv::settings_copy_path(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir, store, copy;
};

TEST_F(Settings, StoreAndCopyBeforeTheEngineOpensThem) {
    using Prep = std::function<void(const std::string& store, const std::string& copy)>;
    struct Case {
        const char* name;
        Prep prep;
        long store_after; // items in the store the engine then opens
        long copy_after;
        pv::SettingsFault fault;
    };
    const Case cases[] = {
        {"first run", [](auto&, auto&) {}, -1, -1, pv::SettingsFault::None},
        {"whole store is copied", [](auto& s, auto&) { make_store(s, 5); }, 5, 5, pv::SettingsFault::None},
        {"newer store replaces an older copy", [](auto& s, auto& c) { make_store(c, 5); make_store(s, 3); }, 3, 3,
         pv::SettingsFault::None},
        {"missing store comes back", [](auto&, auto& c) { make_store(c, 5); }, 5, 5, pv::SettingsFault::None},
        {"emptied store comes back", [](auto& s, auto& c) { make_store(c, 5); make_store(s, 0); }, 5, 5,
         pv::SettingsFault::None},
        {"one page overwritten", [](auto& s, auto& c) { make_store(c, 5); make_store(s, 5); overwrite(s, 8192, 4096, '\xa5'); },
         5, 5, pv::SettingsFault::None},
        {"header overwritten", [](auto& s, auto& c) { make_store(c, 5); make_store(s, 5); overwrite(s, 0, 4096, '\0'); },
         5, 5, pv::SettingsFault::None},
        {"cut to half", [](auto& s, auto& c) { make_store(c, 5); make_store(s, 5); cut_to_half(s); }, 5, 5,
         pv::SettingsFault::None},
        {"garbage", [](auto& s, auto& c) { make_store(c, 5); garbage(s); }, 5, 5, pv::SettingsFault::None},
        {"stale journal of the dropped store is not applied",
         [](auto& s, auto& c) { make_store(c, 5); garbage(s); garbage(s + "-wal"); }, 5, 5, pv::SettingsFault::None},
        {"damaged store, no copy", [](auto& s, auto&) { make_store(s, 5); cut_to_half(s); }, -1, -1,
         pv::SettingsFault::NotRestored},
        {"damaged store, damaged copy", [](auto& s, auto& c) { garbage(s); make_store(c, 5); cut_to_half(c); }, -1, -1,
         pv::SettingsFault::NotRestored},
        {"emptied store, no copy", [](auto& s, auto&) { make_store(s, 0); }, 0, -1, pv::SettingsFault::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.prep(store, copy);
        pv::SettingsPlan plan = pv::prepare_settings(dir);
        EXPECT_EQ(plan.fault, c.fault);
        EXPECT_EQ(plan.engine_dir, dir);
        EXPECT_FALSE(plan.session);
        EXPECT_EQ(pv::settings_items(store), c.store_after);
        EXPECT_EQ(pv::settings_items(copy), c.copy_after);
        EXPECT_FALSE(fs::exists(store + ".tmp"));
    }
}

TEST_F(Settings, TheCopyIsRefreshedAtTheEndButNeverFromAnEmptyOrDamagedStore) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> during_the_run; // what happens to the store
        long copy_after;
    };
    const Case cases[] = {
        {"more picks", [](auto& s) { make_store(s, 7); }, 7},
        {"store dropped by the engine", [](auto& s) { fs::remove(s); }, 5},
        {"store emptied", [](auto& s) { make_store(s, 0); }, 5},
        {"store damaged", [](auto& s) { garbage(s); }, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        make_store(store, 5);
        pv::SettingsPlan plan = pv::prepare_settings(dir);
        c.during_the_run(store);
        pv::finish_settings(plan);
        EXPECT_EQ(pv::settings_items(copy), c.copy_after);
    }
}

TEST_F(Settings, ADataFolderThatIsAFileIsLeftAloneAndTheEngineGetsAPrivateFolder) {
    const std::string data = dir + "/data";
    { std::ofstream(data) << "not a folder"; }
    pv::SettingsPlan plan = pv::prepare_settings(data);
    EXPECT_EQ(plan.fault, pv::SettingsFault::NotWritable);
    ASSERT_TRUE(plan.session);
    EXPECT_NE(plan.engine_dir, data);
    EXPECT_TRUE(fs::is_directory(plan.engine_dir));
    pv::finish_settings(plan);
    EXPECT_FALSE(fs::exists(plan.engine_dir));
    std::ifstream in(data);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "not a folder");
}

TEST_F(Settings, PrivateFoldersOfEndedRunsAreRemovedAndNoOthers) {
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string mine = "pintrel-venly-" + std::to_string(::getpid()) + "-AAAAAA";
    const std::string gone = "pintrel-venly-" + std::to_string(ended) + "-BBBBBB";
    const std::string kept[] = {mine, "pintrel-venly-1-CCCCCC" /* init runs */, "pintrel-venly-XXXXXX",
                                "pintrel-venly--DDDDDD", "other-" + std::to_string(ended) + "-EEEEEE"};
    for (const auto& n : kept) fs::create_directories(dir + "/" + n + "/storage");
    fs::create_directories(dir + "/" + gone + "/storage");
    { std::ofstream(dir + "/" + gone + "/storage/origin") << "x"; }
    pv::remove_ended_private_folders(dir);
    EXPECT_FALSE(fs::exists(dir + "/" + gone));
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;
}

TEST(SettingsNotice, TellsThePageOnlyWhenSettingsCannotBeKept) {
    EXPECT_EQ(pv::settings_notice_script(pv::SettingsFault::None), "");
    EXPECT_NE(pv::settings_notice_script(pv::SettingsFault::NoSpace).find("'space'"), std::string::npos);
    EXPECT_NE(pv::settings_notice_script(pv::SettingsFault::NotWritable).find("'access'"), std::string::npos);
    EXPECT_NE(pv::settings_notice_script(pv::SettingsFault::NotRestored).find("'damaged'"), std::string::npos);
}

} // namespace

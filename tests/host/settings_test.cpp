// The kept settings: copy, check and restore of the engine's local-storage file
// before the engine opens it, the page's start script, and the watch over the
// changes of a run.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "settings.h"
#include "settings_command.h"
#include "settings_file.h"
#include "settings_watch.h"
#include "shell/shell.h"

namespace fs = std::filesystem;

namespace {

// A store laid out as the engine writes it: WAL journal, ItemTable of UTF-16 values.
void make_store(const std::string& file, int items) {
    // Removing any old file first makes the item count exact. The parent folder is created because
    // the copy path may sit in a sub-folder that does not exist yet.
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
        // The length is in bytes: each char16_t takes two, so 700 units give 1400 bytes.
        sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size() * 2), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

// Overwrites n bytes at offset `at` with `c`, damaging the file in place without changing its
// size.
void overwrite(const std::string& file, std::streamoff at, size_t n, char c) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(std::string(n, c).data(), static_cast<std::streamsize>(n));
}

// Halves the file, cutting off the pages at its end.
void cut_to_half(const std::string& file) { fs::resize_file(file, fs::file_size(file) / 2); }

// Writes 20000 bytes of a fixed pattern that is not a database at all. Each call truncates any
// earlier content.
void garbage(const std::string& file) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 20000; ++i) f.put(static_cast<char>((i * 7919) & 0xff));
}

// Each test gets its own folder under the temp directory, named by process id and test name, so
// tests running at the same time do not share files. store and copy are the paths the program
// itself derives from that folder.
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

// settings_items gives the number of items, or -1 where a file is missing or cannot be read as a
// store. A missing, damaged or emptied store is replaced by a whole copy. A damaged copy is never
// used. With no whole copy and no usable store the fault is NotRestored, while an emptied store
// with no copy stays empty with no fault. A stale journal of a dropped store is not replayed.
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
        {"missing store, damaged copy", [](auto&, auto& c) { make_store(c, 5); cut_to_half(c); }, -1, -1,
         pv::SettingsFault::NotRestored},
        {"emptied store, damaged copy", [](auto& s, auto& c) { make_store(s, 0); garbage(c); }, 0, -1,
         pv::SettingsFault::NotRestored},
        {"emptied store, emptied copy", [](auto& s, auto& c) { make_store(s, 0); make_store(c, 0); }, 0, 0,
         pv::SettingsFault::None},
    };
    // The folder is rebuilt for each case so that files from one row cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.prep(store, copy);
        // In all these cases the engine uses the data folder itself (engine_dir == dir, no
        // session). No ".tmp" file may remain after the restore.
        pv::SettingsPlan plan = pv::prepare_settings(dir);
        EXPECT_EQ(plan.fault, c.fault);
        EXPECT_EQ(plan.engine_dir, dir);
        EXPECT_FALSE(plan.session);
        EXPECT_EQ(pv::settings_items(store), c.store_after);
        EXPECT_EQ(pv::settings_items(copy), c.copy_after);
        EXPECT_FALSE(fs::exists(store + ".tmp"));
    }
}

// Each row starts with a store of 5 items and its copy. finish_settings copies the store over the
// copy only when the store holds items and can be read. A dropped, emptied or damaged store leaves
// the 5-item copy in place.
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

// When the data folder's path is a regular file, preparation reports NotWritable and gives the
// engine a separate session folder. finish_settings removes that folder, and the file's text is
// left as it was.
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
    // A child that exits at once and is reaped leaves a process id that belongs to an ended run.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string mine = "pintrel-venly-" + std::to_string(::getpid()) + "-AAAAAA";
    const std::string gone = "pintrel-venly-" + std::to_string(ended) + "-BBBBBB";
    // Kept names: the current process, pid 1, a name with no number, a name with an empty number,
    // and a folder with another prefix whose number is the ended pid. Only "pintrel-venly-<ended
    // pid>-…" is removed.
    const std::string kept[] = {mine, "pintrel-venly-1-CCCCCC" /* init runs */, "pintrel-venly-XXXXXX",
                                "pintrel-venly--DDDDDD", "other-" + std::to_string(ended) + "-EEEEEE"};
    for (const auto& n : kept) fs::create_directories(dir + "/" + n + "/storage");
    fs::create_directories(dir + "/" + gone + "/storage");
    { std::ofstream(dir + "/" + gone + "/storage/origin") << "x"; }
    pv::remove_ended_private_folders(dir);
    EXPECT_FALSE(fs::exists(dir + "/" + gone));
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;
}

// Here the store's path is a folder holding a file of its own. That folder is never touched. The
// engine instead gets a session folder holding the copy if the copy is whole (CopyInUse), or no
// store at all (Unusable), and finish_settings removes it.
TEST_F(Settings, AStoreThatIsNotAFileIsLeftAloneAndTheEngineGetsTheCopyInAPrivateFolder) {
    struct Case {
        const char* name;
        std::function<void(const std::string& copy)> prep;
        long private_store; // items in the store the engine then opens
        pv::SettingsFault fault;
    };
    const Case cases[] = {
        {"whole copy", [](auto& c) { make_store(c, 5); }, 5, pv::SettingsFault::CopyInUse},
        {"no copy", [](auto&) {}, -1, pv::SettingsFault::Unusable},
        {"damaged copy", [](auto& c) { garbage(c); }, -1, pv::SettingsFault::Unusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(store);
        { std::ofstream(store + "/someone's") << "kept"; }
        c.prep(copy);
        pv::SettingsPlan plan = pv::prepare_settings(dir);
        EXPECT_EQ(plan.fault, c.fault);
        ASSERT_TRUE(plan.session);
        EXPECT_EQ(pv::settings_items(pv::settings_store_path(plan.engine_dir)), c.private_store);
        pv::finish_settings(plan);
        EXPECT_FALSE(fs::exists(plan.engine_dir));
        EXPECT_TRUE(fs::is_directory(store));
        EXPECT_TRUE(fs::exists(store + "/someone's"));
    }
}

// For any fault other than None, the script mentions pvSettingsNotKept and a word naming the
// fault. The write checks (pvSettingsWritten and the settings_written command) appear only when
// the engine uses the data folder, that is, when there is no session.
TEST(SettingsPageScript, TellsTheFaultAndAsksForChecksWhereTheEngineUsesTheDataFolder) {
    const struct {
        pv::SettingsFault fault;
        bool session;
        const char* word; // nullptr: no word
        bool checks;
    } cases[] = {
        {pv::SettingsFault::None, false, nullptr, true},
        {pv::SettingsFault::NotRestored, false, "'damaged'", true},
        {pv::SettingsFault::NoSpace, true, "'space'", false},
        {pv::SettingsFault::NotWritable, true, "'access'", false},
        {pv::SettingsFault::CopyInUse, true, "'copy'", false},
        {pv::SettingsFault::Unusable, true, "'lost'", false},
    };
    for (const auto& c : cases) {
        pv::SettingsPlan plan;
        plan.fault = c.fault;
        plan.session = c.session;
        const std::string script = pv::settings_page_script(plan);
        SCOPED_TRACE(script);
        EXPECT_EQ(script.find("pvSettingsNotKept") != std::string::npos, c.word != nullptr);
        if (c.word) {
            EXPECT_NE(script.find(c.word), std::string::npos);
        }
        EXPECT_EQ(script.find("pvSettingsWritten") != std::string::npos, c.checks);
        EXPECT_EQ(script.find("settings_written") != std::string::npos, c.checks);
    }
}

// The answers a page call got.
struct Answers : shell::Reply {
    // Answers are recorded in order. A resolve is kept as its JSON text and a rejection as
    // "refused: " plus the message, so a test can compare whole lists.
    std::vector<std::string> got;
    void resolve_json(std::string json, shell::Handover = {}) override { got.push_back(json); }
    void reject(std::string message) override { got.push_back("refused: " + message); }
};

// Writes `text` under `key` as the engine does (UTF-16 in the machine's order).
void put(const std::string& file, const std::string& key, const std::u16string& text) {
    // ItemTable's key is UNIQUE ON CONFLICT REPLACE, so putting an existing key replaces its
    // value. This is how the tests act as the engine writing a setting.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?, ?)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A run whose store holds favs "alt" (and five other items) and whose copy was made at
// start; the folder answers the probe with `err`.
class Watch : public Settings {
protected:
    // The store gets 5 items plus pv.favs, 6 in all, before prepare_settings, so the copy made at
    // start holds them too. The probe lambda reads the member err on each call, so a test can
    // change the folder's answer while the watch runs.
    void SetUp() override {
        Settings::SetUp();
        make_store(store, 5);
        put(store, "pv.favs", u"{\"alt\":1}");
        pv::prepare_settings(dir);
        watch = std::make_unique<pv::SettingsWatch>(dir, [this](const std::string&) { return err; });
    }
    // settings_file::holds returns a map from each key to whether the file holds that exact text
    // under it; only pv.favs is asked for here.
    bool holds(const std::string& file, const std::string& text) {
        return pv::settings_file::holds(file, {{"pv.favs", text}})["pv.favs"];
    }
    int err = 0;
    std::unique_ptr<pv::SettingsWatch> watch;
    std::shared_ptr<Answers> page = std::make_shared<Answers>();
};

// The text holds characters beyond ASCII, while put writes the same text as UTF-16. A match
// therefore depends on both encodings comparing equal.
const std::string NEW = "{\"neu\":\"Kölner Dom ✓\"}";

TEST_F(Watch, AChangeTheEngineWroteIsAnsweredAndLeftAlone) {
    // changed takes the setting's name without the "pv." prefix, its text, the reply and the time
    // in ms. look(now) returns the ms until the next look is due, or -1 when nothing waits. At 400
    // it gives kLookAfterMs - 400, so the first look is due kLookAfterMs after the change.
    watch->changed("favs", NEW, page, 0);
    EXPECT_EQ(watch->look(400), pv::SettingsWatch::kLookAfterMs - 400); // too early to tell
    EXPECT_TRUE(page->got.empty());
    put(store, "pv.favs", u"{\"neu\":\"Kölner Dom ✓\"}");
    // Once the store holds the new text, the change is answered with "null", nothing waits any
    // longer and the watch is not failing.
    EXPECT_EQ(watch->look(1000), -1);
    EXPECT_EQ(page->got, std::vector<std::string>{"null"});
    EXPECT_EQ(watch->waiting(), 0u);
    EXPECT_FALSE(watch->failing());
}

TEST_F(Watch, AChangeTheDiskCannotTakeIsToldOnceAndWrittenWhenSpaceReturns) {
    const struct { int err; const char* word; } cases[] = {{ENOSPC, "\"space\""}, {EDQUOT, "\"space\""},
                                                           {EROFS, "\"access\""}, {EACCES, "\"access\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // SetUp runs again for each row, which rebuilds the folder, the store and the watch. page
        // is replaced at the end of the row.
        SetUp();
        err = c.err;
        watch->changed("favs", NEW, page, 0);
        // While the probe reports an error, look returns kRetryMs. The page is answered once with
        // the fault word as a JSON string.
        EXPECT_EQ(watch->look(1000), pv::SettingsWatch::kRetryMs);
        EXPECT_EQ(page->got, std::vector<std::string>{c.word});
        EXPECT_TRUE(watch->failing());
        // A further change while the disk stays full is answered too; nothing before is lost.
        auto later = std::make_shared<Answers>();
        watch->changed("lastCity", "\"Köln\"", later, 1500);
        watch->look(2000);
        EXPECT_TRUE(later->got.empty()); // not yet a second old
        // At 2600 the later change is 1100 ms old and gets the same word. Neither the store nor
        // the copy has been changed while the folder refuses writes.
        watch->look(2600);
        EXPECT_EQ(later->got, std::vector<std::string>{c.word});
        EXPECT_TRUE(holds(store, "{\"alt\":1}"));
        EXPECT_TRUE(holds(copy, "{\"alt\":1}"));
        EXPECT_EQ(page->got.size(), 1u);

        err = 0; // space returns
        // Looks every 250 ms until nothing waits, stopping at 10000 so a watch that never settles
        // cannot hang the test.
        for (int64_t t = 3000; watch->waiting() && t < 10000; t += 250) watch->look(t);
        EXPECT_FALSE(watch->failing());
        EXPECT_TRUE(holds(store, NEW));
        EXPECT_TRUE(pv::settings_file::holds(store, {{"pv.lastCity", "\"Köln\""}})["pv.lastCity"]);
        EXPECT_TRUE(holds(copy, NEW)) << "the copy follows the store once it is whole again";
        // 6 items from SetUp plus pv.lastCity make 7, so the held favs replaced its key rather
        // than adding one.
        EXPECT_EQ(pv::settings_items(store), 7);
        page = std::make_shared<Answers>();
    }
}

// The probe reports no error, but the engine has not written the change. look keeps retrying
// without answering until kWriteAfterMs, when the host writes the text itself. The next look
// answers "null" and reports nothing waiting.
TEST_F(Watch, AStoreThatLagsBehindGetsTheChangeFromTheHostAfterAWhile) {
    watch->changed("favs", NEW, page, 0);
    EXPECT_EQ(watch->look(1000), pv::SettingsWatch::kRetryMs);
    EXPECT_TRUE(page->got.empty());
    EXPECT_TRUE(holds(store, "{\"alt\":1}")) << "the engine may still write it";
    watch->look(pv::SettingsWatch::kWriteAfterMs);
    EXPECT_TRUE(holds(store, NEW));
    EXPECT_EQ(watch->look(pv::SettingsWatch::kWriteAfterMs + 250), -1);
    EXPECT_EQ(page->got, std::vector<std::string>{"null"});
}

// A second change to the same setting answers the first one at once with "null". Only the newer
// text is then waited for.
TEST_F(Watch, ANewerChangeOfTheSameSettingAnswersTheOlderOne) {
    auto older = std::make_shared<Answers>();
    watch->changed("favs", "{}", older, 0);
    watch->changed("favs", NEW, page, 300);
    EXPECT_EQ(older->got, std::vector<std::string>{"null"});
    put(store, "pv.favs", u"{\"neu\":\"Kölner Dom ✓\"}");
    EXPECT_EQ(watch->look(1300), -1);
    EXPECT_EQ(page->got, std::vector<std::string>{"null"});
}

// While another connection holds BEGIN IMMEDIATE, the host's write does not go through and the
// watch keeps failing. After COMMIT the retries write the change. At least 6 items must remain, so
// the engine's data was not lost.
TEST_F(Watch, TheEnginesOwnWriteIsWaitedForAndNeverBroken) {
    err = ENOSPC;
    watch->changed("favs", NEW, page, 0);
    watch->look(1000);
    err = 0;
    // The engine holds its write transaction while the host would write.
    sqlite3* engine = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &engine), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(engine, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    watch->look(2000);
    watch->look(2250);
    EXPECT_TRUE(watch->failing());
    sqlite3_exec(engine, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(engine);
    for (int64_t t = 2500; watch->waiting() && t < 6000; t += 250) watch->look(t);
    EXPECT_TRUE(holds(store, NEW));
    EXPECT_GE(pv::settings_items(store), 6);
}

// finish writes held changes only when the probe returns 0. Under ENOSPC the store keeps its old
// text; once the probe succeeds, a second finish writes it.
TEST_F(Watch, TheEndWritesHeldChangesOnlyWhenTheFolderTakesThem) {
    err = ENOSPC;
    watch->changed("favs", NEW, page, 0);
    watch->look(1000);
    watch->finish();
    EXPECT_TRUE(holds(store, "{\"alt\":1}"));
    err = 0;
    watch->finish();
    EXPECT_TRUE(holds(store, NEW));
}

TEST(SettingsCommand, TakesOnlyKeptSettingsFromTheMainWindowsPage) {
    // A text of 5 MiB plus one byte must be refused as too long.
    const std::string big(5 * 1024 * 1024 + 1, 'x');
    const struct {
        const char* name;
        std::string label, origin;
        shell::Json args;
        bool refused;
    } cases[] = {
        {"a pick", "main", shell::page_origin(), {{"name", "favs"}, {"text", "{}"}}, false},
        {"the map view", "main", shell::page_origin(), {{"name", "base"}, {"text", "\"satellit\""}}, false},
        {"another window", "other", shell::page_origin(), {{"name", "favs"}, {"text", "{}"}}, true},
        {"another origin", "main", "https://example.org", {{"name", "favs"}, {"text", "{}"}}, true},
        {"not a kept setting", "main", shell::page_origin(), {{"name", "other"}, {"text", "1"}}, true},
        {"no name", "main", shell::page_origin(), {{"text", "1"}}, true},
        {"text not a string", "main", shell::page_origin(), {{"name", "favs"}, {"text", 1}}, true},
        {"text too long", "main", shell::page_origin(), {{"name", "favs"}, {"text", big}}, true},
        {"no object", "main", shell::page_origin(), shell::Json::array(), true},
    };
    // dispatch_settings_command must claim kSettingsCommand and answer it exactly once. It refuses
    // a label other than "main", a foreign origin, an unknown name, a missing name, a non-string
    // or too-long text, and arguments that are not an object.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = std::make_shared<Answers>();
        // Invocation fields in order: command name, arguments, window label, origin, reply.
        shell::Invocation inv{std::string(pv::kSettingsCommand), c.args, c.label, c.origin, reply};
        ASSERT_TRUE(pv::dispatch_settings_command(inv));
        ASSERT_EQ(reply->got.size(), 1u);
        // rfind with position 0 only matches at the start, so this tests whether the answer begins
        // with "refused: ".
        EXPECT_EQ(reply->got[0].rfind("refused: ", 0) == 0, c.refused) << reply->got[0];
    }
    auto reply = std::make_shared<Answers>();
    // Any other command name is not claimed and gets no answer, leaving it to other handlers.
    shell::Invocation other{"bh_fetch", shell::Json::object(), "main", shell::page_origin(), reply};
    EXPECT_FALSE(pv::dispatch_settings_command(other));
    EXPECT_TRUE(reply->got.empty());
}

} // namespace

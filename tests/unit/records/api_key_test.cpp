#include "records/api_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_credential_store.h"
#include "platform/credential_store.h"
#include "records/unicode_space.h"
#include "test_env.h"

namespace tellowisp {
namespace {

using testing_support::keyring_mode;
using testing_support::ScopedEnv;
using testing_support::ScopedFakeStore;

// ---- Without the store -------------------------------------------------------------------

TEST(MaskSecret, ReplacesEveryOccurrence) {
  const struct {
    const char* text;
    const char* secret;
    const char* masked;
  } cases[] = {
      {"Groq 401: bad key gsk_1", "", "Groq 401: bad key gsk_1"},  // empty secret: unchanged
      {"no key here", "gsk_1", "no key here"},
      {"gsk_1", "gsk_1", "***"},
      {"a gsk_1 b gsk_1 c", "gsk_1", "a *** b *** c"},
      {"gsk_1gsk_1gsk_1", "gsk_1", "*********"},  // three in a row: nine asterisks
      {"aaaa", "aa", "******"},                   // occurrences never overlap
      {"aaa", "aa", "***a"},
      {"clé é", "é", "cl*** ***"},
      // Cut by line breaks, raw or escaped, it still counts; a break before or after does not.
      {"k: gsk_\r\n12 gsk\n_1\n", "gsk_12", "k: *** gsk\n_1\n"},
      {"gsk\n_1", "gsk_1", "***"},
      {R"({"m":"gs\nk_\u000A1"} gs\rk_1)", "gsk_1", R"({"m":"***"} ***)"},
      {"gs\tk_1 gs k_1", "gsk_1", "gs\tk_1 gs k_1"},  // other spaces are no line break
      {"\ngsk_1\n", "gsk_1", "\n***\n"},
      {"gsk_\n", "gsk_1", "gsk_\n"},
      // Bytes that are not UTF-8 cut an occurrence as a line break does, and stay where they
      // are beside one.
      {"gs\xFFk_1 gsk\xE2\x82_1 g\xC3\n\xA0sk_1", "gsk_1", "*** *** ***"},
      {"\xFFgsk_1\xC3", "gsk_1", "\xFF***\xC3"},
      {"gsk_\xFF", "gsk_1", "gsk_\xFF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mask_secret(c.text, c.secret), c.masked) << c.text << " / " << c.secret;
}

TEST(TrimUnicodeSpace, StripsEveryWhiteSpaceCodePointAtBothEnds) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"  gsk_abc \n", "gsk_abc"},
      {"\t\r\n\v\fgsk\x20", "gsk"},
      {"\u00a0\u3000gsk\u2029\u0085", "gsk"},  // no-break, ideographic, paragraph sep, NEL
      {"\u1680\u2000\u200a\u2028\u202f\u205fk\u2007", "k"},
      {"a b\u00a0c", "a b\u00a0c"},        // inside stays
      {"\u200bk\u200b", "\u200bk\u200b"},  // zero-width space is not white space
      {"\ufeffk", "\ufeffk"},              // nor is the byte-order mark
      {"   ", ""},
      {"", ""},
      {"\xff \xfe", "\xff \xfe"},  // broken UTF-8 is kept as it is
      {" \xe2\x80", "\xe2\x80"},   // a truncated sequence is not taken for a space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("é€"), 2u);
  EXPECT_EQ(utf16_length("\U0001F600"), 2u);
}

TEST(OpenKeyEntry, NamesTheFixedServiceAndUser) {
  const auto entry = open_key_entry();
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->service, "tellowisp");
  EXPECT_EQ(entry->user, "groq_api_key");
}

// These refusals come before the store is asked, so they hold with or without one.
TEST(StoreApiKey, RefusesABlankKey) {
  for (const char* blank : {"", "   ", " \n\t", "\u00a0\u3000"}) {
    const auto stored = store_api_key(blank);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), "La clé est vide.");
  }
}

TEST(StoreApiKey, RefusesAKeyPastTheUtf16Limit) {
  const std::string too_long = std::string(1281, 'k');
  const auto stored = store_api_key("  " + too_long + "  ");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  std::string emoji;
  for (int i = 0; i < 641; ++i) emoji += "\U0001F600";  // 1,282 code units in 2,564 bytes
  EXPECT_FALSE(store_api_key(emoji).has_value());
}

// ---- With a store that waits (a prompt nobody answers) or refuses ------------------------

// A locked keyring waits on its unlock prompt: every dictation that comes meanwhile shares the
// one read (one prompt), answers within the limit, and the first read after the prompt works.
TEST(KeyStoreWaits, DictationsShareOnePromptAndAnswerWithinTheLimit) {
  ScopedFakeStore fake;
  fake.store->put("gsk_stored");
  fake.store->hold();
  ScopedEnv no_env("GROQ_API_KEY", std::nullopt);

  std::vector<std::future<Result<std::optional<std::string>>>> reads;
  for (int i = 0; i < 4; ++i)
    reads.push_back(std::async(std::launch::async, [] { return begin_key_read()->key(); }));
  for (auto& read : reads) {
    const auto key = read.get();
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), kStoreTooSlowForDictation);
  }
  {
    ScopedEnv env("GROQ_API_KEY", " gsk_env ");
    EXPECT_EQ(read_api_key(), "gsk_env");  // the variable stands in meanwhile
  }
  EXPECT_TRUE(has_groq_key()) << "a locked item is a key, told without a prompt";
  EXPECT_EQ(fake.store->prompting_calls(), 1);

  fake.store->release();
  // The read under way ends once the prompt is answered, with the key.
  const auto key = begin_key_read()->key();
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(*key, "gsk_stored");
  EXPECT_EQ(fake.store->most_at_once(), 1);
}

// Reads under way all the time (dictations, the settings page): whoever reads after a change
// gets what the change left, never the answer of a read that began before it.
TEST(KeyStoreWaits, AReadAfterAChangeSeesTheChange) {
  ScopedFakeStore fake;
  ScopedEnv no_env("GROQ_API_KEY", std::nullopt);
  std::vector<std::jthread> readers;  // stopped and joined however the test ends
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([](std::stop_token stop) {
      while (!stop.stop_requested()) (void)begin_key_read()->key();
    });
  for (int i = 0; i < 300; ++i) {
    const std::string key = "gsk_" + std::to_string(i);
    ASSERT_TRUE(set_groq_key(key).has_value());
    const auto read = begin_key_read()->key();
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(*read, key) << "change " << i;
  }
}

// Storing into a keyring that does not exist yet, or removing from a locked one, waits on a
// prompt: nobody answers it, so the change gives up with a clear text, withdraws the prompt and
// changes nothing; meanwhile no other call that may prompt runs beside it.
TEST(KeyStoreWaits, AChangeNobodyAnswersGivesUpAndChangesNothing) {
  ScopedFakeStore fake;
  fake.store->put("gsk_old");
  fake.store->hold();
  auto stored = std::async(std::launch::async, [] { return set_groq_key("gsk_new"); });
  ASSERT_TRUE(fake.store->wait_for_prompting_calls(1));
  auto read = std::async(std::launch::async, [] { return begin_key_read()->key(); });
  EXPECT_EQ(stored.get().error(), kStoreTooSlowForChange);
  EXPECT_EQ(clear_groq_key().error(), kStoreTooSlowForChange);
  EXPECT_EQ(read.get().error(), kStoreTooSlowForDictation);
  EXPECT_EQ(fake.store->most_at_once(), 1);
  // The set's prompt, and the removal's when it had its turn before the read.
  EXPECT_GE(fake.store->withdrawn(), 1) << "the store's prompt is withdrawn";
  fake.store->release();
  EXPECT_EQ(fake.store->secret(), "gsk_old");
}

// A removal is success only when the key is gone; one the store refuses (a locked item, a
// refusal) answers the store's text, and the key is still there for has_groq_key.
TEST(KeyRemoval, IsSuccessOnlyWhenTheKeyIsGone) {
  ScopedEnv no_env("GROQ_API_KEY", std::nullopt);
  for (const platform::StoreError& refusal :
       {platform::StoreError{platform::StoreFailure::locked,
                             "Couldn't access platform secure storage: the item is locked"},
        platform::StoreError{platform::StoreFailure::platform_failure,
                             "Platform secure storage failure: Windows error code 5"}}) {
    ScopedFakeStore fake;
    fake.store->put("gsk_kept");
    fake.store->refuse_removal(refusal);
    const auto cleared = clear_groq_key();
    ASSERT_FALSE(cleared.has_value()) << refusal.text;
    EXPECT_EQ(cleared.error(), refusal.text);
    EXPECT_TRUE(has_groq_key());
  }
  ScopedFakeStore fake;
  EXPECT_TRUE(clear_groq_key().has_value()) << "nothing to remove is success";
  fake.store->put("gsk_gone");
  EXPECT_TRUE(clear_groq_key().has_value());
  EXPECT_FALSE(has_groq_key());
}

// ---- With a real keyring (scripts/with-keyring) ------------------------------------------

class Keyring : public testing::Test {
 protected:
  void SetUp() override {
    if (keyring_mode() != "unlocked") GTEST_SKIP() << "needs scripts/with-keyring";
    ASSERT_TRUE(delete_api_key().has_value());
  }
  void TearDown() override {
    if (keyring_mode() == "unlocked") (void)delete_api_key();
  }
  // The text in the store, as stored.
  static platform::StoreResult<std::string> raw() {
    return platform::read_secret("tellowisp", "groq_api_key");
  }
  ScopedEnv no_env{"GROQ_API_KEY", std::nullopt};
};

TEST_F(Keyring, StoresReadsReplacesAndDeletes) {
  EXPECT_FALSE(has_groq_key());

  ASSERT_TRUE(set_groq_key("  gsk_first\n").has_value());
  ASSERT_TRUE(raw().has_value());
  EXPECT_EQ(*raw(), "gsk_first");  // stored trimmed
  EXPECT_EQ(read_api_key(), "gsk_first");
  EXPECT_TRUE(has_groq_key());

  ASSERT_TRUE(set_groq_key("gsk_second").has_value());
  EXPECT_EQ(read_api_key(), "gsk_second");

  ASSERT_TRUE(clear_groq_key().has_value());
  EXPECT_EQ(read_api_key(), std::nullopt);
  EXPECT_EQ(raw().error().kind, platform::StoreFailure::no_entry);
  EXPECT_TRUE(clear_groq_key().has_value());  // nothing left to delete is success
}

// Runs a shell command and gives what it printed.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

// The item is one any Secret Service client finds by the two names, and one such client's item
// is ours too.
TEST_F(Keyring, TheItemIsSharedWithOtherClientsByItsNames) {
  ASSERT_TRUE(set_groq_key("gsk_ours").has_value());
  EXPECT_EQ(output_of("secret-tool lookup service tellowisp username groq_api_key"), "gsk_ours");
  EXPECT_NE(output_of("secret-tool search service tellowisp username groq_api_key 2>&1")
                .find("label = Tellowisp"),
            std::string::npos);

  ASSERT_EQ(std::system("printf ' gsk_theirs\n' | secret-tool store --label=other "
                        "service tellowisp username groq_api_key"),
            0);
  EXPECT_EQ(read_api_key(), "gsk_theirs");
  // Setting a key replaces theirs rather than adding a second item beside it.
  ASSERT_TRUE(set_groq_key("gsk_new").has_value());
  EXPECT_EQ(read_api_key(), "gsk_new");
  const std::string items =
      output_of("secret-tool search --all service tellowisp username groq_api_key 2>&1");
  EXPECT_EQ(items.find("label = other"), std::string::npos) << items;
  EXPECT_NE(items.find("secret = gsk_new"), std::string::npos) << items;
  ASSERT_TRUE(clear_groq_key().has_value());
  EXPECT_EQ(output_of("secret-tool lookup service tellowisp username groq_api_key"), "");
}

// Points the Secret Service's default alias at `collection` ("/": at none).
int set_default_alias(const std::string& collection) {
  return std::system(("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                      "/org/freedesktop/secrets org.freedesktop.Secret.Service.SetAlias "
                      "string:default objpath:" +
                      collection + " >/dev/null")
                         .c_str());
}

// A key is stored in one step: a store that fails (here: no default collection to store into)
// leaves the key there was.
TEST_F(Keyring, AFailedStoreKeepsTheOldKey) {
  ASSERT_TRUE(set_groq_key("gsk_old").has_value());
  ASSERT_EQ(set_default_alias("/"), 0);
  const auto stored = set_groq_key("gsk_new");
  ASSERT_EQ(set_default_alias("/org/freedesktop/secrets/collection/login"), 0);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(read_api_key(), "gsk_old") << stored.error();
}

TEST_F(Keyring, ABlankKeyLeavesTheStoredOneAlone) {
  ASSERT_TRUE(set_groq_key("gsk_kept").has_value());
  EXPECT_EQ(set_groq_key("   ").error(), "La clé est vide.");
  EXPECT_EQ(read_api_key(), "gsk_kept");
}

TEST_F(Keyring, KeepsAKeyUpToTheLimitWhole) {
  std::string longest;
  for (int i = 0; i < 640; ++i) longest += "\U0001F600";  // 1,280 code units
  ASSERT_TRUE(store_api_key(longest).has_value());
  EXPECT_EQ(read_api_key(), longest);
  ASSERT_TRUE(store_api_key(std::string(1280, 'k')).has_value());
  EXPECT_EQ(read_api_key(), std::string(1280, 'k'));
}

TEST_F(Keyring, UnusableStoredValuesCountAsNoKey) {
  ScopedEnv env("GROQ_API_KEY", " gsk_env ");
  // Another program may have stored white space only, or bytes that are not UTF-8.
  for (std::string stored : {std::string(" \n\u3000"), std::string("\xff\xfe gsk", 6)}) {
    ASSERT_TRUE(platform::write_secret("tellowisp", "groq_api_key", stored).has_value());
    EXPECT_EQ(read_api_key(), "gsk_env");
  }
  EXPECT_EQ(raw().error().kind, platform::StoreFailure::bad_encoding);
  EXPECT_EQ(raw().error().text, "Data is not UTF-8 encoded");
}

TEST_F(Keyring, TheStoreComesBeforeTheEnvironment) {
  ScopedEnv env("GROQ_API_KEY", "gsk_env");
  EXPECT_EQ(read_api_key(), "gsk_env");
  ASSERT_TRUE(set_groq_key("gsk_stored").has_value());
  EXPECT_EQ(read_api_key(), "gsk_stored");
  // The variable cannot be cleared from the page: the key is still there afterwards.
  ASSERT_TRUE(clear_groq_key().has_value());
  EXPECT_TRUE(has_groq_key());
  EXPECT_EQ(read_api_key(), "gsk_env");
}

TEST_F(Keyring, BlankOrMissingEnvironmentGivesNoKey) {
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" \t\u00a0")}) {
    ScopedEnv env("GROQ_API_KEY", value);
    EXPECT_FALSE(has_groq_key()) << value.value_or("(unset)");
  }
}

// ---- On a bus without any Secret Service (scripts/with-keyring --no-service) ---------------

class NoSecretService : public testing::Test {
 protected:
  void SetUp() override {
    if (keyring_mode() != "none") GTEST_SKIP() << "needs scripts/with-keyring --no-service";
  }
};

TEST_F(NoSecretService, ReadingFallsBackToTheEnvironment) {
  {
    ScopedEnv env("GROQ_API_KEY", std::nullopt);
    EXPECT_FALSE(has_groq_key());
  }
  ScopedEnv env("GROQ_API_KEY", "\n gsk_env\t");
  EXPECT_TRUE(has_groq_key());
  EXPECT_EQ(read_api_key(), "gsk_env");
}

TEST_F(NoSecretService, StoringAndDeletingSayTheStoreIsOutOfReach) {
  const std::string prefix = "Couldn't access platform secure storage: ";
  const auto stored = set_groq_key("gsk_new");
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(stored.error().starts_with(prefix)) << stored.error();
  EXPECT_GT(stored.error().size(), prefix.size()) << "the store's own message follows";
  const auto cleared = clear_groq_key();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_TRUE(cleared.error().starts_with(prefix)) << cleared.error();
}

// ---- With the default collection locked and no prompt to unlock it (--locked) -------------

class KeyringLocked : public testing::Test {
 protected:
  void SetUp() override {
    if (keyring_mode() != "locked") GTEST_SKIP() << "needs scripts/with-keyring --locked";
  }
};

// scripts/with-keyring --locked stored a key before locking: it stays unreadable, but it is a key
// (without a prompt), and a removal that cannot unlock it says so and leaves it.
TEST_F(KeyringLocked, ALockedKeyIsAKeyThatCannotBeRemoved) {
  ScopedEnv no_env("GROQ_API_KEY", std::nullopt);
  EXPECT_TRUE(has_groq_key());
  const auto cleared = clear_groq_key();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_TRUE(cleared.error().starts_with("Couldn't access platform secure storage: "))
      << cleared.error();
  EXPECT_EQ(platform::read_secret("tellowisp", "groq_api_key", platform::Unlock::never)
                .error()
                .kind,
            platform::StoreFailure::locked);
  EXPECT_TRUE(has_groq_key());
  // A dictation: the key is there but out of reach, which is not "no key".
  EXPECT_EQ(begin_key_read()->key().error(), kStoreTooSlowForDictation);
}

TEST_F(KeyringLocked, ReadsTheEnvironmentAndRefusesToStore) {
  ScopedEnv env("GROQ_API_KEY", "gsk_env");
  EXPECT_EQ(read_api_key(), "gsk_env");
  const auto stored = set_groq_key("gsk_new");
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(stored.error().starts_with("Couldn't access platform secure storage: "))
      << stored.error();
}

}  // namespace
}  // namespace tellowisp

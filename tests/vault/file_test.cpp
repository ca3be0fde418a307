// vault.bin's bytes, its document, and the master key's text form.
#include <cstdio>
#include <variant>

#include "support/temp_dir.h"
#include "vault_fixture.h"

namespace orvo::test {
namespace {

using vault::DecryptFailure;
using vault::VaultFile;
using vault::VaultRecord;

// A record with fixed times and the secret set; the fields not assigned here keep their defaults,
// which the exact document text further down relies on.
VaultRecord login(std::string id, std::string secret) {
    VaultRecord r;
    r.id = std::move(id);
    r.kind = vault::VaultKind::Login;
    r.title = "Mail";
    r.username = "me";
    r.created_at = r.updated_at = "2026-03-14T09:00:00.000Z";
    r.secret = platform::SecretText(std::move(secret));
    return r;
}

// Builds file bytes by hand in the vault's layout: the 12-byte nonce, then the sealed document.
// Callers choose the associated data and the text freely, so they can make files that save_records
// would not write.
std::string seal_document(vault::MasterKey const& key, std::string_view aad, std::string_view document) {
    std::string nonce(12, '\x07');
    return nonce + *vault::detail::seal(key, nonce, aad, document);
}

// Returns what the command writes to standard output. If the pipe can't be opened the result is
// empty, which then fails the caller's comparison.
std::string run(std::string const& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop; a short last block is
    // appended with its real length.
    while (auto n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The size is 12 bytes of nonce, 26 bytes of the document {"version":1,"entries":[]} and 16 bytes
// of GCM tag: 54 together. Any change to the empty document's text changes this number.
TEST(VaultFile, EmptyVaultIs54BytesAndEverySaveHasItsOwnNonce) {
    TempDir dir;
    auto key = vault::MasterKey::random();
    auto file = dir.path() / "vault.bin";
    ASSERT_TRUE(vault::save_records(file, key, VaultFile{}));
    auto first = read_bytes(file);
    EXPECT_EQ(first.size(), 54u);
    ASSERT_TRUE(vault::save_records(file, key, VaultFile{}));
    auto second = read_bytes(file);
    // Same key and same content, so the difference comes from the nonce. AES-GCM must not use one
    // nonce twice under a key.
    EXPECT_NE(first, second);
    for (auto const& bytes : {first, second}) {
        auto opened = vault::decrypt_file(key, bytes);
        ASSERT_TRUE(std::holds_alternative<VaultFile>(opened));
        EXPECT_TRUE(std::get<VaultFile>(opened).entries.empty());
    }
}

// Opens the file with another AES-GCM implementation, so a mistake made alike in sealing and
// opening can't hide. It pins down the nonce's place, the associated data and the exact document
// text.
TEST(VaultFile, DecryptsWithAnIndependentAesGcm) {
    TempDir dir;
    auto key = vault::MasterKey::random();
    auto file = dir.path() / "vault.bin";
    VaultFile doc;
    doc.entries.push_back(login("a1", "hunter2"));
    ASSERT_TRUE(vault::save_records(file, key, doc));

    // The raw key can hold any byte, so it goes to the script as Base64 text.
    auto key_text = vault::detail::base64_encode(std::string_view(reinterpret_cast<char const*>(key.data()), 32));
    auto script = dir.path() / "open.py";
    write_bytes(script,
                "import base64, sys\n"
                "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                "data = open(sys.argv[1], 'rb').read()\n"
                "plain = AESGCM(base64.b64decode(sys.argv[2])).decrypt(data[:12], data[12:], b'Orvo vault v1')\n"
                "sys.stdout.write(plain.decode('utf-8'))\n");
    auto plain = run(std::string(ORVO_PYTHON3) + " " + script.string() + " " + file.string() + " " + key_text);
    // Compared as text, so the key order and the nulls written for absent values are part of the
    // format.
    EXPECT_EQ(plain,
              R"({"version":1,"entries":[{"id":"a1","kind":"login","title":"Mail","username":"me","url":null,)"
              R"("service":null,"email":null,"aiAccess":"ask","createdAt":"2026-03-14T09:00:00.000Z",)"
              R"("updatedAt":"2026-03-14T09:00:00.000Z","lastUsedAt":null,"secret":"hunter2","notes":null}]})");
}

TEST(VaultFile, OlderAssociatedDataOpensAndIsResavedUnderTheNewOne) {
    TempDir dir;
    auto key = vault::MasterKey::random();
    auto file = dir.path() / "vault.bin";
    // Only the associated data differs from a current file. It is authenticated but not stored, so
    // the loader has to try the older label itself.
    write_bytes(file, seal_document(key, "MIVOR vault v1", R"({"version":1,"entries":[]})"));
    auto records = vault::load_records(file, key);
    ASSERT_TRUE(records) << records.error().text();

    ASSERT_TRUE(vault::save_records(file, key, VaultFile{}));
    auto bytes = read_bytes(file);
    auto nonce = std::string_view(bytes).substr(0, 12), sealed = std::string_view(bytes).substr(12);
    // Opening with each label directly shows which one the save used; load_records accepts both
    // and couldn't tell them apart.
    EXPECT_TRUE(vault::detail::open(key, nonce, "Orvo vault v1", sealed));
    EXPECT_FALSE(vault::detail::open(key, nonce, "MIVOR vault v1", sealed));
}

TEST(VaultFile, AnyChangedByteOrShortFileCannotBeDecrypted) {
    auto key = vault::MasterKey::random();
    auto good = seal_document(key, "Orvo vault v1", R"({"version":1,"entries":[]})");
    // Walks through the whole file: bytes 0 to 11 are the nonce, the last 16 the tag, and the
    // sealed document lies between. One flipped bit in any of them must fail authentication, and
    // is reported as CannotDecrypt, not Unreadable.
    for (std::size_t i = 0; i < good.size(); ++i) {
        auto bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        SCOPED_TRACE(i);
        auto opened = vault::decrypt_file(key, bad);
        ASSERT_TRUE(std::holds_alternative<DecryptFailure>(opened));
        EXPECT_EQ(std::get<DecryptFailure>(opened), DecryptFailure::CannotDecrypt);
    }
    // A nonce and a tag alone take 12 + 16 = 28 bytes, so 27 is the longest file that is too short
    // to hold both.
    for (std::size_t n : {1, 27}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(std::holds_alternative<DecryptFailure>(vault::decrypt_file(key, good.substr(0, n))));
    }

    // Loading treats an empty file as a vault without entries and accepts an absent one, but a
    // file cut to 27 bytes gives vault_locked. Reading that as empty would let a later save
    // replace a damaged vault.
    TempDir dir;
    write_bytes(dir.path() / "vault.bin", "");
    auto empty = vault::load_records(dir.path() / "vault.bin", key);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    write_bytes(dir.path() / "vault.bin", good.substr(0, 27));
    auto short_file = vault::load_records(dir.path() / "vault.bin", key);
    ASSERT_FALSE(short_file);
    EXPECT_EQ(short_file.error().code(), "vault_locked");
    EXPECT_TRUE(vault::load_records(dir.path() / "absent.bin", key));
}

TEST(VaultFile, DocumentReadingRules) {
    // The fields that the records below share. With them in place, a refused record fails for the
    // reason its name gives.
    std::string const rest = R"("title":"T","createdAt":"c","updatedAt":"u")";
    struct Case {
        std::string name;
        std::string document;
        bool readable;
    };
    // Unknown keys, other version numbers and a missing entries key are tolerated. Missing
    // required fields, wrong case, repeated keys, wrong types and text after the document are not.
    Case const cases[] = {
        {"minimal record", R"({"entries":[{"id":"1","kind":"note",)" + rest + "}]}", true},
        {"version 7 and unknown keys", R"({"version":7,"x":[1],"entries":[{"id":"1","kind":"note","zz":1,)" + rest + "}]}",
         true},
        {"kind as an object", R"({"entries":[{"id":"1","kind":{"apiKey":null},)" + rest + "}]}", true},
        {"no entries key", R"({"version":1})", true},
        {"trailing white space", R"({"entries":[]} )" "\n", true},
        {"missing updatedAt", R"({"entries":[{"id":"1","kind":"note","title":"T","createdAt":"c"}]})", false},
        {"kind in capitals", R"({"entries":[{"id":"1","kind":"LOGIN",)" + rest + "}]}", false},
        {"access with a capital", R"({"entries":[{"id":"1","kind":"note","aiAccess":"Never",)" + rest + "}]}", false},
        {"key given twice", R"({"entries":[{"id":"1","id":"2","kind":"note",)" + rest + "}]}", false},
        {"top-level key twice", R"({"entries":[],"entries":[]})", false},
        {"secret of the wrong type", R"({"entries":[{"id":"1","kind":"note","secret":5,)" + rest + "}]}", false},
        {"imapPort out of range",
         R"({"entries":[{"id":"1","kind":"email","email":{"address":"a@b","imapHost":"h","imapPort":70000,"username":"u"},)" +
             rest + "}]}",
         false},
        {"text after the document", R"({"entries":[]} x)", false},
        {"not an object", R"([])", false},
    };
    auto key = vault::MasterKey::random();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each document is sealed correctly, so decryption succeeds and a failure can come only
        // from reading the text. That is why Unreadable is expected here.
        auto opened = vault::decrypt_file(key, seal_document(key, "Orvo vault v1", c.document));
        if (c.readable) {
            EXPECT_TRUE(std::holds_alternative<VaultFile>(opened));
        } else {
            ASSERT_TRUE(std::holds_alternative<DecryptFailure>(opened));
            EXPECT_EQ(std::get<DecryptFailure>(opened), DecryptFailure::Unreadable);
        }
    }
}

TEST(VaultFile, AbsentOptionalsReadAsDefaultsAndAreWrittenAsNull) {
    auto key = vault::MasterKey::random();
    auto opened = vault::decrypt_file(
        key, seal_document(key, "Orvo vault v1",
                           R"({"version":7,"extra":1,"entries":[{"id":"1","kind":"login","title":"T","createdAt":"c","updatedAt":"u","unknown":true}]})"));
    ASSERT_TRUE(std::holds_alternative<VaultFile>(opened));
    auto& file = std::get<VaultFile>(opened);
    ASSERT_EQ(file.entries.size(), 1u);
    EXPECT_EQ(file.entries[0].ai_access, vault::AiAccess::Ask);
    EXPECT_FALSE(file.entries[0].secret);
    // The document said 7; setting the field keeps the expected text independent of that number.
    // The unknown keys "extra" and "unknown" are not written back.
    file.version = 1;
    EXPECT_EQ(vault::serialize_file(file).str(),
              R"({"version":1,"entries":[{"id":"1","kind":"login","title":"T","username":null,"url":null,)"
              R"("service":null,"email":null,"aiAccess":"ask","createdAt":"c","updatedAt":"u","lastUsedAt":null,)"
              R"("secret":null,"notes":null}]})");
}

TEST(VaultFile, PublicViewFlagsAndNeverTheSecret) {
    struct Case {
        std::string name;
        std::optional<std::string> secret, notes;
        bool has_secret, has_notes;
    };
    // A secret counts as soon as it has one character, even a space. Notes need a visible
    // character, and the ideographic space U+3000 counts as white space.
    Case const cases[] = {
        {"one space is a secret", " ", std::nullopt, true, false},
        {"empty secret", "", std::nullopt, false, false},
        {"white-space notes", std::nullopt, " \t\u3000", false, false},
        {"one visible character", std::nullopt, "  x  ", false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        VaultRecord r = login("1", "");
        // login() sets a secret even when given an empty text. Resetting it makes the cases
        // without a secret truly absent, apart from the case with an empty one.
        r.secret.reset();
        if (c.secret) r.secret = platform::SecretText(*c.secret);
        if (c.notes) r.notes = platform::SecretText(*c.notes);
        auto entry = r.to_entry();
        EXPECT_EQ(entry.has_secret, c.has_secret);
        EXPECT_EQ(entry.has_notes, c.has_notes);
    }
    VaultRecord mail = login("2", "pa55word");
    mail.kind = vault::VaultKind::Email;
    mail.email = vault::EmailAccountConfig{"me@example.org", "imap.example.org", 993, "me"};
    auto text = vault::to_json(mail.to_entry()).dump();
    // Searches the finished JSON text, so the secret would be found under whatever key it
    // appeared.
    EXPECT_EQ(text.find("pa55word"), std::string::npos);
    EXPECT_NE(text.find(R"("email":{"address":"me@example.org","imapHost":"imap.example.org","imapPort":993,"username":"me"})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("hasSecret":true,"hasNotes":false,)"), std::string::npos);
}

TEST(MasterKeyText, AcceptsOnlyCanonicalBase64Of32Bytes) {
    // 32 bytes are 256 bits, which take 43 Base64 characters and one padding sign, 44 in all.
    std::string const good = vault::detail::base64_encode(std::string(32, '\x5a'));
    ASSERT_EQ(good.size(), 44u);
    struct Case {
        std::string name;
        std::string text;
        vault::MasterKeyStatus::Kind kind;
    };
    // The 31-byte and 33-byte keys also encode to 44 characters, so the length of the text can't
    // decide; the decoded size has to be checked. For the padding bits, "h" has the value 33,
    // binary 100001, and its last two bits are 01 instead of 00.
    Case const cases[] = {
        {"exact", good, vault::MasterKeyStatus::Kind::Ok},
        {"trailing line break and spaces", "  " + good + "\r\n", vault::MasterKeyStatus::Kind::Ok},
        {"43 characters, no padding", good.substr(0, 43), vault::MasterKeyStatus::Kind::Invalid},
        {"31 bytes", vault::detail::base64_encode(std::string(31, 'a')), vault::MasterKeyStatus::Kind::Invalid},
        {"33 bytes", vault::detail::base64_encode(std::string(33, 'a')), vault::MasterKeyStatus::Kind::Invalid},
        // The last character carries two bits that padding leaves unused; they must be zero.
        {"non-canonical padding bits", good.substr(0, 42) + "h=", vault::MasterKeyStatus::Kind::Invalid},
        {"not Base64", "this is not a key", vault::MasterKeyStatus::Kind::Invalid},
        {"URL-safe alphabet", std::string(43, '_') + "=", vault::MasterKeyStatus::Kind::Invalid},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryKeyStore store;
        store.set("vault-master-key", c.text);
        EXPECT_EQ(vault::read_master_key(store).kind, c.kind);
    }
    MemoryKeyStore binary;
    // The text is a good key, but the item is marked as not being text, and that alone makes it
    // Invalid.
    binary.set("vault-master-key", good, /*not_text=*/true);
    EXPECT_EQ(vault::read_master_key(binary).kind, vault::MasterKeyStatus::Kind::Invalid);
    // A store that can't be reached must not look like a bad or missing key, so it has its own
    // kind and passes on the store's message.
    MemoryKeyStore down;
    down.make_unavailable("the keyring daemon is gone");
    auto status = vault::read_master_key(down);
    EXPECT_EQ(status.kind, vault::MasterKeyStatus::Kind::Unavailable);
    EXPECT_EQ(status.error, "the keyring daemon is gone");
}

TEST(MasterKeyText, Base64RoundTripsEveryLength) {
    std::string bytes;
    // The bytes grow after each check, so lengths 0 to 39 are tried, and with them all three
    // padding forms. The values pass 127 from n = 4 on (4 * 37 + 11 = 159), which covers bytes
    // outside ASCII too.
    for (int n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        auto decoded = vault::detail::base64_decode(vault::detail::base64_encode(bytes));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->str(), bytes);
        bytes += static_cast<char>(n * 37 + 11);
    }
}

TEST(MasterKeyText, CreatedKeyIsStoredAndReadBack) {
    MemoryKeyStore store;
    auto key = vault::create_master_key(store);
    ASSERT_TRUE(key);
    auto item = store.get("vault-master-key");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text.size(), 44u);
    EXPECT_EQ(item->label, "Orvo vault master key");
    // Reading must give back the very key that create returned, since files sealed with one can't
    // be opened with another.
    EXPECT_TRUE(vault::read_master_key(store).key == *key);

    // When the store refuses the item, creation fails with the store's own message and hands out
    // no key; a vault sealed with an unsaved key could not be opened again.
    MemoryKeyStore refusing;
    refusing.fail_stores("the collection is locked");
    auto refused = vault::create_master_key(refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the collection is locked");
}

}  // namespace
}  // namespace orvo::test

/*
 * Runs the whole launcher check against keys and signatures made by the real minisign program. The
 * suite set-up creates them once in a temporary folder; before each test SetUp writes a good
 * configuration and signature file and points the three member paths at good input. A test then
 * spoils one or more of these and compares outcome(), which is "ok" or the error's debug form. The
 * files made by the suite set-up are shared, so tests must leave them unchanged.
 */
#include "minisign/verify_launcher.hpp"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace tirnel::minisign {
namespace {

namespace fs = std::filesystem;

// The length macro counts the terminating zero that sodium writes, so the last character is
// dropped at the end: three bytes need a buffer of 5 and give 4 symbols.
std::string b64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Returns 0 when the command succeeded; its output is thrown away.
int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Single quotes keep the shell from splitting a path at its spaces.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// pubkey_json is pasted in as raw JSON, so a string must bring its own quotes; this also lets
// tests pass 5, null or an array.
std::string config_with_key(std::string_view pubkey_json) {
    return R"({"identifier": "x", "plugins": {"updater": {"active": true, "pubkey": )" +
           std::string(pubkey_json) + "}}}";
}

// Two key pairs made by the minisign program in a temporary folder (no
// password, nothing kept after the suite), an installer and its signatures.
class VerifyLauncher : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(run("minisign -v"), 0) << "minisign is missing: run scripts/setup";
        // Two random numbers in the name keep runs that overlap in time out of each other's
        // folder.
        std::random_device rd;
        s_dir = fs::temp_directory_path() /
                ("tirnel-minisign-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        fs::create_directories(s_dir);
        for (const char* name : {"key", "other"}) {
            const fs::path pub = s_dir / (std::string(name) + ".pub");
            const fs::path sec = s_dir / (std::string(name) + ".key");
            ASSERT_EQ(run("minisign -G -W -p " + quoted(pub) + " -s " + quoted(sec)), 0);
        }
        // Must exist before the sign() calls, which read it.
        write_text(s_dir / "installer.exe", "MZ launcher installer \x01\x02\x03 bytes");
        sign("key", "installer.sig", "");
        sign("other", "other.sig", "");
        sign("key", "legacy.sig", "-l");
    }
    static void TearDownTestSuite() {
        // With an error code a failed removal does not throw; the code is ignored.
        std::error_code ec;
        fs::remove_all(s_dir, ec);
    }

    // The trusted comment set by -t is the text that AlteredOrForeignSignaturesFail later edits.
    static void sign(const char* key, const char* out, const char* flags) {
        ASSERT_EQ(run(std::string("minisign -S ") + flags + " -s " +
                      quoted(s_dir / (std::string(key) + ".key")) + " -m " +
                      quoted(s_dir / "installer.exe") + " -x " + quoted(s_dir / out) +
                      " -t 'release 0.2.13'"),
                  0);
    }

    // Rewrites the case files every time, so what one test wrote there does not reach the next.
    void SetUp() override {
        m_installer = s_dir / "installer.exe";
        m_sig = s_dir / "case.sig.b64";
        m_config = s_dir / "case.json";
        write_config(config_with_key("\"" + b64(read_text(s_dir / "key.pub")) + "\""));
        write_sig_text(read_text(s_dir / "installer.sig"));
    }

    void write_config(std::string_view text) { write_text(m_config, text); }
    void write_sig(std::string_view text) { write_text(m_sig, text); }
    void write_sig_text(std::string_view minisig) { write_sig(b64(minisig)); }

    // "ok" or the error's debug form.
    std::string outcome() const {
        const auto r = verify_launcher(m_installer, m_sig, m_config);
        return r ? "ok" : r.error().debug();
    }

    static inline fs::path s_dir;
    fs::path m_installer, m_sig, m_config;
};

// The baseline: nothing is changed after SetUp.
TEST_F(VerifyLauncher, RealSignatureVerifies) {
    EXPECT_EQ(outcome(), "ok");
}

TEST_F(VerifyLauncher, WhiteSpaceAroundTheBase64IsIgnored) {
    const std::string sig = b64(read_text(s_dir / "installer.sig"));
    for (const std::string& text :
         {sig + "\n", sig + "\r\n", "  " + sig + "  ", "\t\n" + sig, sig + "\xe3\x80\x80"}) {
        write_sig(text);
        EXPECT_EQ(outcome(), "ok") << testing::PrintToString(text);
    }
    // The \n is a JSON escape here, so the line break appears only once the string has been read,
    // and the trimming has to come after that.
    write_config(config_with_key("\" " + b64(read_text(s_dir / "key.pub")) + "\\n\""));
    EXPECT_EQ(outcome(), "ok");
}

TEST_F(VerifyLauncher, AlteredOrForeignSignaturesFail) {
    std::string installer = read_text(s_dir / "installer.exe");
    // Flips the lowest bit of one byte, u to t. The result goes to a separate file because
    // installer.exe is shared by the suite.
    installer[5] ^= 1;
    const fs::path changed = s_dir / "changed.exe";
    write_text(changed, installer);
    m_installer = changed;
    EXPECT_EQ(outcome(), "InvalidSignature");
    m_installer = s_dir / "installer.exe";

    std::string minisig = read_text(s_dir / "installer.sig");
    const std::size_t at = minisig.find("release 0.2.13");
    ASSERT_NE(at, std::string::npos);
    // The installer still matches its signature, but minisign also signs the trusted comment, so
    // changing one digit of it must fail too. Both texts are 14 characters long.
    minisig.replace(at, 14, "release 0.2.14");
    write_sig_text(minisig);
    EXPECT_EQ(outcome(), "InvalidSignature");

    // A sound signature of the same installer by the second key: the key ids differ, and that is
    // what gets reported.
    write_sig_text(read_text(s_dir / "other.sig"));
    EXPECT_EQ(outcome(), "UnexpectedKeyId");

    // Made with the right key over the right bytes, and refused for its non-prehashed algorithm
    // alone.
    write_sig_text(read_text(s_dir / "legacy.sig"));
    EXPECT_EQ(outcome(), "UnexpectedAlgorithm");
}

TEST_F(VerifyLauncher, ConfigWithoutAStringKey) {
    const std::string key = "\"" + b64(read_text(s_dir / "key.pub")) + "\"";
    // The expected text is only a prefix of the outcome, which leaves out details such as the
    // column. The cut at 30 characters ends right after the colon that follows "plugins", where a
    // value is due.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"plugins": {}})", "\"missing updater public key\""},
        {R"({"plugins": {"updater": {}}})", "\"missing updater public key\""},
        {config_with_key("5"), "\"missing updater public key\""},
        {config_with_key("null"), "\"missing updater public key\""},
        {config_with_key("[" + key + "]"), "\"missing updater public key\""},
        {R"({"plugins": {"updater": [1]}})", "\"missing updater public key\""},
        {R"({"plugins": "updater"})", "\"missing updater public key\""},
        {R"({"updater": {"pubkey": "x"}})", "\"missing updater public key\""},
        {R"([{"plugins": {}}])", "\"missing updater public key\""},
        {R"({"plugins": {"Updater": {"pubkey": "x"}}})", "\"missing updater public key\""},
        // a key given twice counts by its last occurrence
        {R"({"plugins": {"updater": {"pubkey": )" + key + R"(, "pubkey": 1}}})",
         "\"missing updater public key\""},
        {R"({"plugins": {"updater": {"pubkey": 1, "pubkey": )" + key + "}}}", "ok"},
        // the whole document must be JSON, even after the key
        {config_with_key(key) + " x", "Error(\"trailing characters\", line: 1, column: "},
        {config_with_key(key).substr(0, 30), "Error(\"EOF while parsing"},
        {"", "Error(\"EOF while parsing a value\""},
        {R"({"plugins": {}, "x": [1,]})", "Error("},
    };
    for (const auto& [config, expected] : cases) {
        write_config(config);
        EXPECT_TRUE(outcome().starts_with(expected)) << config << "\n -> " << outcome();
    }
}

TEST_F(VerifyLauncher, KeyAndSignatureTextFailures) {
    const std::string minisig = read_text(s_dir / "installer.sig");
    struct Case {
        const char* what;
        std::string sig;
        std::string expected;
    };
    // InvalidByte and InvalidLastSymbol give the offset and the byte value: in "Zm9v!Zm9v" the !
    // is byte 33 at offset 4. In "Zh==" only the top two bits of h belong to the decoded byte; h
    // stands for 33, binary 100001, so its unused low bits are not zero. The last row searches
    // with a leading line break so as not to hit the "untrusted comment" line.
    const Case cases[] = {
        {"invalid symbol", "Zm9v!Zm9v", "InvalidByte(4, 33)"},
        {"space inside", "Zm9v Zm9v", "InvalidByte(4, 32)"},
        {"url-safe alphabet", "Zm9-", "InvalidByte(3, 45)"},
        {"length", "Zm9vY", "InvalidLength(5)"},
        {"last symbol", "Zh==", "InvalidLastSymbol(1, 104)"},
        {"padding", "Zg", "InvalidPadding"},
        {"padding after trim", " Zg=\n", "InvalidPadding"},
        {"decoded text not UTF-8", b64("ok\xff"),
         "Utf8Error { bytes: [111, 107, 255], valid_up_to: 2, error_len: Some(1) }"},
        {"file not UTF-8", "Zm9v\xff",
         "Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" }"},
        {"not a signature", b64("hello"), "InvalidEncoding"},
        {"no trusted comment prefix",
         b64(std::string(minisig).replace(minisig.find("\ntrusted comment: ") + 1, 8, "Trusted ")),
         "InvalidEncoding"},
    };
    for (const Case& c : cases) {
        write_sig(c.sig);
        EXPECT_EQ(outcome(), c.expected) << c.what;
    }

    // The key rows need a good signature again, since its base64 is decoded before the key is
    // parsed.
    write_sig_text(minisig);
    // A minisign public key is 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key.
    // "Ed" plus 39 is one short; "XY" plus 40 has the right length but an unknown algorithm.
    const std::pair<std::string, std::string> keys[] = {
        {"\"Zm9v!\"", "InvalidByte(4, 33)"},
        {"\"" + b64("\xc3") + "\"", "Utf8Error { bytes: [195], valid_up_to: 0, error_len: None }"},
        {"\"" + b64("untrusted comment: x\n" + b64("Ed" + std::string(39, 'k'))) + "\"",
         "InvalidEncoding"},
        {"\"" + b64("untrusted comment: x\n" + b64("XY" + std::string(40, 'k'))) + "\"",
         "UnsupportedAlgorithm"},
    };
    for (const auto& [key, expected] : keys) {
        write_config(config_with_key(key));
        EXPECT_EQ(outcome(), expected) << key;
    }
}

TEST_F(VerifyLauncher, InstallerIsReadLast) {
    const std::string not_found =
        "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
    // The installer stays missing for the rest of the test, so the faults reported below show that
    // the other inputs are looked at first.
    m_installer = s_dir / "missing.exe";
    EXPECT_EQ(outcome(), not_found);

    write_sig("Zg");
    EXPECT_EQ(outcome(), "InvalidPadding");
    // Repaired first, because the bad base64 would otherwise be reported before the malformed key.
    write_sig_text(read_text(s_dir / "installer.sig"));
    write_config(config_with_key("\"" + b64("no key here") + "\""));
    EXPECT_EQ(outcome(), "InvalidEncoding");
    write_config("{");
    EXPECT_TRUE(outcome().starts_with("Error(\"EOF while parsing")) << outcome();

    m_config = s_dir / "missing.json";
    EXPECT_EQ(outcome(), not_found);
    m_config = s_dir / "case.json";
    write_config(config_with_key("\"" + b64(read_text(s_dir / "key.pub")) + "\""));
    m_sig = s_dir / "missing.sig";
    EXPECT_EQ(outcome(), not_found);
}

}  // namespace
}  // namespace tirnel::minisign

// verify-launcher through the real binary, against signatures made by minisign.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/release_builder.hpp"
#include "support/scratch_dir.hpp"
#include "tool.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

class VerifyLauncherCli : public ::testing::Test {
  protected:
    // Declared first because the paths below are built from it.
    ScratchDir tmp;
    fs::path installer = tmp.path() / "TirnelSetup.exe";
    fs::path sig = tmp.path() / "TirnelSetup.exe.sig";
    fs::path config = tmp.path() / "app.conf.json";

    // Configs are written with "main"; "other" exists to sign with a key the config does not hold.
    // A fatal failure in make_key returns only from that call, but GoogleTest then skips the test
    // body.
    void SetUp() override {
        write_file(installer, random_bytes(200'000, 1));
        make_key("main");
        make_key("other");
    }

    // A key pair without a password: name.pub and name.key.
    void make_key(const std::string& name) {
        const auto r = run_process({"/usr/bin/minisign", "-G", "-W", "-p", key_path(name, "pub"),
                                    "-s", key_path(name, "key")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Gives, for example, "main.pub" or "main.key" in the scratch folder.
    std::string key_path(const std::string& name, const char* ext) const {
        return (tmp.path() / (name + "." + ext)).string();
    }

    // The .minisig text of the installer, signed with the named key.
    std::string sign(const std::string& name, std::vector<std::string> extra = {}) {
        const std::string out = (tmp.path() / "out.minisig").string();
        std::vector<std::string> argv = {"/usr/bin/minisign",
                                         "-S",
                                         "-s",
                                         key_path(name, "key"),
                                         "-m",
                                         installer.string(),
                                         "-x",
                                         out,
                                         "-t",
                                         "build 0.2.13"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto r = run_process(argv);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(out);
    }

    // The pubkey value is the base64 of the whole .pub file, not only of its key line.
    void write_config_with_key(const std::string& name) {
        write_file(config,
                   R"({"productName":"Tirnel","plugins":{"shell":{},"updater":{"active":true,)"
                   R"("pubkey":")" +
                       base64(read_file(key_path(name, "pub"))) + R"("}}})");
    }

    ProcessResult check() {
        return stavemill({"verify-launcher", installer.string(), sig.string(), config.string()});
    }

    // Takes only the part after "Error: "; the prefix and the line end are added here. It checks
    // the three files as they are on disk at the time of the call.
    void expect_failure(const std::string& err) {
        const auto r = check();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: " + err + "\n");
    }
};

TEST_F(VerifyLauncherCli, ASignatureOfTheUpdateKeyIsValid) {
    write_config_with_key("main");
    const std::string signature = sign("main");
    // SIG holds the base64 of the whole .minisig text. Blanks around it and a line end, CRLF too,
    // must not matter.
    for (const std::string& text : std::vector<std::string>{
             base64(signature), base64(signature) + "\n", "  " + base64(signature) + " \r\n"}) {
        write_file(sig, text);
        const auto r = check();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "{\"valid\":true}\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(VerifyLauncherCli, EveryWrongSignatureIsRefusedByName) {
    write_config_with_key("main");

    // One byte of the installer changed.
    write_file(sig, base64(sign("main")));
    std::string bytes = read_file(installer);
    const std::string original = bytes;
    // Flips the lowest bit of the byte at index 100000 and keeps the length, so only the content
    // differs.
    bytes[bytes.size() / 2] ^= 1;
    write_file(installer, bytes);
    expect_failure("InvalidSignature");
    // Put back, so that the refusals below have their own cause and not the changed installer.
    write_file(installer, original);

    // The trusted comment changed: the global signature covers it.
    std::string text = sign("main");
    const auto at = text.find("build 0.2.13");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of "build 0.2.13", and the new text is just as long. The search result is
    // asserted first because replace throws when the position lies past the end.
    write_file(sig, base64(text.replace(at, 12, "build 0.2.14")));
    expect_failure("InvalidSignature");

    // Made with another key: refused by its key id.
    write_file(sig, base64(sign("other")));
    expect_failure("UnexpectedKeyId");

    // A valid signature in the legacy form, over the plain installer.
    write_file(sig, base64(sign("main", {"-l"})));
    // The key and the installer are right here, so the algorithm is the only ground for the
    // refusal.
    expect_failure("UnexpectedAlgorithm");
}

TEST_F(VerifyLauncherCli, InputsThatCannotBeUsed) {
    // A good signature, so that the config is the only input at fault in the loop.
    write_file(sig, base64(sign("main")));
    // No updater entry, a key that is not a string, an updater that is not an object and a config
    // that is an array all end in the same message.
    for (const char* text :
         {R"({"plugins":{"shell":{}}})", R"({"plugins":{"updater":{"pubkey":7}}})",
          R"({"plugins":{"updater":"x"}})", "[1]"}) {
        SCOPED_TRACE(text);
        write_file(config, text);
        expect_failure("\"missing updater public key\"");
    }

    // The loop left "[1]" as the config, so a usable one is needed again before SIG can be the
    // cause.
    write_config_with_key("main");
    write_file(sig, "not base64!");
    // The first bad byte is reported with its index: "not" fills 0 to 2, and the space at 3 is
    // byte 32. The "!" further on is not reached.
    expect_failure("InvalidByte(3, 32)");

    // Only once CONFIG and SIG were read and decoded is the installer looked at.
    write_file(sig, base64(sign("main")));
    fs::remove(installer);
    expect_failure("Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
}

}  // namespace
}  // namespace tirnel::test

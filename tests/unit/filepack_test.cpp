// filepack, the real program run from build/bin: round trips of trees,
// packages written out by hand, corrupted packages, entries that try to
// leave the target, the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ac_test_support.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives a test its own scratch root and drives the program through run(). Tests name
// files relative to dir_ and turn them into absolute paths with p(), so a path means the same to
// the test and to the program whatever the working directory is.
class Filepack : public ::testing::Test {
protected:
    // A target such as fp/t lies two levels below the scratch root, so an entry that climbs out of
    // it with one ".." lands in fp, where the test can still look for it.
    void SetUp() override { dir_ = root_.dir() + "/fp"; fs::create_directories(dir_); }

    std::string p(const std::string &rel) const { return dir_ + "/" + rel; }

    // Runs filepack with the arguments; its exit status (-1 when it did not
    // exit) and its output.
    int run(const std::vector<std::string> &args, std::string *out = nullptr)
    {
        actest::Process::Options o;
        o.root = root_.dir();
        o.args = args;
        std::string text;
        int st = actest::run_program("filepack", o, &text);
        if (out)
            *out = text;
        // Kept for calls that pass no out; they print last_output_ when their assertion fails.
        last_output_ = text;
        // A child ended by a signal becomes -1, which no exit status can be, so a crash does not
        // pass for a refusal with status 1.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    void write(const std::string &rel, const std::string &data)
    {
        fs::create_directories(fs::path(p(rel)).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the program is started on it.
        std::ofstream(p(rel), std::ios::binary) << data;
    }

    std::string read(const std::string &rel) const { return actest::read_file(p(rel)); }

    actest::ScratchRoot root_;
    std::string dir_;
    std::string last_output_;
};

std::string be32(uint32_t v)
{
    // Most significant byte first; each cast keeps the low eight bits of the shifted value.
    // 0x61620002 becomes the bytes 61 62 00 02.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The checksum rule, for packages the refusal tests make up.
std::string with_checksum(const std::string &body)
{
    // The body is summed as big-endian 32-bit words and the sum wraps modulo 2^32. Words are cut
    // every four bytes from the start of the body, without regard to where an entry begins or
    // ends.
    uint32_t sum = 0;
    for (size_t i = 0; i < body.size(); i += 4) {
        uint32_t w = 0;
        // Bytes past the end count as zero, so a last word holding only "ab" is 0x61620000. The
        // unsigned char cast keeps bytes from 0x80 up from being sign-extended over the rest of
        // the word.
        for (size_t k = 0; k < 4; ++k)
            w = w << 8 | (i + k < body.size() ? static_cast<unsigned char>(body[i + k]) : 0u);
        sum += w;
    }
    return body + be32(sum);
}

std::string file_entry(const std::string &name, const std::string &data)
{
    // Name length, data length, name, data, with neither padding nor a terminating zero in
    // between: file_entry("ok", "1") is 8 + 2 + 1 = 11 bytes.
    return be32(static_cast<uint32_t>(name.size())) + be32(static_cast<uint32_t>(data.size())) + name + data;
}

std::string dir_entry(const std::string &name)
{
    // The size 0xffffffff marks a directory and is not a length; nothing follows the name.
    return be32(static_cast<uint32_t>(name.size())) + be32(0xffffffffu) + name;
}

// Every file and directory below a directory: relative name -> content
// ("<dir>" for a directory).
std::map<std::string, std::string> tree(const std::string &top)
{
    std::map<std::string, std::string> m;
    // The iterator gives no fixed order; the map sorts by relative name, so two trees with the
    // same contents compare equal.
    for (const auto &e : fs::recursive_directory_iterator(top)) {
        std::string rel = fs::relative(e.path(), top).string();
        // Directories get an entry of their own so that an empty one lost in the round trip shows
        // up as a difference.
        m[rel] = e.is_directory() ? "<dir>" : actest::read_file(e.path().string());
    }
    return m;
}

// Entry names and sizes of a package, read in order.
std::vector<std::pair<std::string, uint32_t>> entries(const std::string &pkg)
{
    std::vector<std::pair<std::string, uint32_t>> out;
    // The caller must make sure that four bytes are there from at on; the loop condition below
    // does so for both header words.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(pkg[at])) << 24 |
               static_cast<uint32_t>(static_cast<unsigned char>(pkg[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(pkg[at + 2])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(pkg[at + 3]));
    };
    size_t at = 0;
    // The last four bytes are the checksum, so a header must fit in front of them. The package has
    // to hold at least those four bytes, or the unsigned subtraction would wrap.
    while (at + 8 <= pkg.size() - 4) {
        uint32_t n = u32(at), size = u32(at + 4);
        out.emplace_back(pkg.substr(at + 8, n), size);
        // A directory's marker must not be added as a length. With "top/d" followed by "top/d/f"
        // holding three bytes, at goes 0, 8 + 5 = 13, then 13 + 8 + 7 + 3 = 31, the end of the
        // body.
        at += 8 + n + (size == 0xffffffffu ? 0 : size);
    }
    return out;
}

} // namespace

TEST_F(Filepack, TreeRoundTripsByteForByte)
{
    std::string binary;
    // 131 is odd, so any 256 consecutive values of i give each byte value once; zero bytes, line
    // ends and 0xff are all among the data.
    for (int i = 0; i < 3000; ++i)
        binary.push_back(static_cast<char>((i * 131 + 7) % 256));
    write("src/a/b/top/hello.txt", "hello\n");
    write("src/a/b/top/empty", "");
    write("src/a/b/top/bin.dat", binary);
    write("src/a/b/top/sub/y", "y-data");
    // This file is 1025 bytes long and the next one 5 + 1019 = 1024, so the contents lie just past
    // and exactly on that size.
    write("src/a/b/top/sub/deeper/z", std::string(1025, 'z'));
    write("src/a/b/top/sub/deeper/name with blanks", "1024!" + std::string(1019, '.'));
    // Directories without files reach the other side only through their own entries; the
    // comparison of the trees fails if those are left out.
    fs::create_directories(p("src/a/b/top/emptydir"));
    fs::create_directories(p("src/a/b/top/sub/emptydir2"));
    write("src/single.cfg", "single file\n");

    std::string out;
    // The first argument ends in a slash. The names in the package must still begin with "top",
    // and the paths printed below it must not show a double slash.
    ASSERT_EQ(run({"-p", p("pkg.bin"), p("src/a/b/top/"), p("src/single.cfg")}, &out), 0) << out;
    EXPECT_NE(out.find("Enter dir:" + p("src/a/b/top/") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("path:" + p("src/a/b/top/sub/y") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cksum:"), std::string::npos);

    // Names start at the top-level argument's last component; a directory's
    // entry comes before its contents; the top directory has none.
    auto list = entries(read("pkg.bin"));
    std::vector<std::string> names;
    for (const auto &[n, size] : list)
        names.push_back(n);
    EXPECT_EQ(std::count(names.begin(), names.end(), "top"), 0);
    // Arguments are packed in the order given, so the single file comes after the whole tree.
    EXPECT_EQ(names.back(), "single.cfg");
    for (const char *want : {"top/hello.txt", "top/empty", "top/sub", "top/sub/y", "top/sub/deeper/z", "top/emptydir"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    // A name that is not there gives the length of the list, so a missing directory entry fails
    // the comparisons below instead of passing unnoticed.
    auto pos = [&](const std::string &n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("top/sub"), pos("top/sub/y"));
    EXPECT_LT(pos("top/sub/deeper"), pos("top/sub/deeper/z"));

    ASSERT_EQ(run({"-u", p("pkg.bin"), p("out/new")}, &out), 0) << out;
    EXPECT_NE(out.find("create file:" + p("out/new") + "/top/hello.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Unpack success"), std::string::npos);
    auto want = tree(p("src/a/b/top"));
    auto got = tree(p("out/new/top"));
    EXPECT_EQ(got, want);
    // Lands beside "top" in the target and is therefore outside the compared trees.
    EXPECT_EQ(read("out/new/single.cfg"), "single file\n");
}

// A package written out by hand: one entry "a" holding "b", 10 bytes before
// the checksum; words 0x00000001 + 0x00000001 + 0x61620000 (the last one
// completed with zero bytes) = 0x61620002.
TEST_F(Filepack, HandMadePackageOfOddLength)
{
    // The length 14 is needed because the literal holds zero bytes and would otherwise end at the
    // first one. It is split because a hex escape takes in every hex digit after it: "\x01"
    // directly followed by "ab" would be read as one escape.
    const std::string pkg("\x00\x00\x00\x01\x00\x00\x00\x01"
                          "ab"
                          "\x61\x62\x00\x02",
                          14);
    write("hand.pkg", pkg);
    std::string out;
    ASSERT_EQ(run({"-u", p("hand.pkg"), p("t")}, &out), 0) << out;
    EXPECT_EQ(read("t/a"), "b");

    // Packing the same file gives the same bytes; the checksum is printed
    // as its bytes read little-endian.
    write("src/a", "b");
    ASSERT_EQ(run({"-p", p("made.pkg"), p("src/a")}, &out), 0) << out;
    EXPECT_EQ(read("made.pkg"), pkg);
    // The stored bytes 61 62 00 02 taken little-endian are 0x02006261, printed with its leading
    // zero.
    EXPECT_NE(out.find("cksum:02006261\n"), std::string::npos) << out;
}

// A directory entry and a file below it, from packing src/top holding d/f.
TEST_F(Filepack, HandMadePackageWithDirectoryEntry)
{
    // The body is 13 + 18 = 31 bytes. Its words are 00000005, ffffffff, 746f702f, 64000000,
    // 07000000, 03746f70, 2f642f66 and 78797a00; the first two wrap to 4, and the total is
    // 8ac18909.
    const std::string pkg("\x00\x00\x00\x05\xff\xff\xff\xff"
                          "top/d"
                          "\x00\x00\x00\x07\x00\x00\x00\x03"
                          "top/d/f"
                          "xyz"
                          "\x8a\xc1\x89\x09",
                          35);
    write("src/top/d/f", "xyz");
    std::string out;
    // The option is accepted without its dash here, whereas "--p" gets the usage text in
    // UsageText.
    ASSERT_EQ(run({"p", p("made.pkg"), p("src/top")}, &out), 0) << out;
    EXPECT_EQ(read("made.pkg"), pkg);
    write("hand.pkg", pkg);
    ASSERT_EQ(run({"-u", p("hand.pkg"), p("t/")}, &out), 0) << out;
    EXPECT_EQ(read("t/top/d/f"), "xyz");
}

TEST_F(Filepack, CorruptedPackagesAreRefused)
{
    write("src/top/f", "some data");
    ASSERT_EQ(run({"-p", p("good.pkg"), p("src/top")}), 0) << last_output_;
    const std::string good = read("good.pkg");
    // Header 8, name "top/f" 5, data 9, checksum 4. The offsets changed below rest on this layout.
    ASSERT_EQ(good.size(), 8 + 5 + 9 + 4u);
    struct Case {
        const char *name;
        std::string bytes;
    };
    std::string last_changed = good, data_changed = good, len_changed = good;
    last_changed.back() ^= 0x01;
    // The data starts at 8 + 5 = 13, so this flips a bit in its third byte; the body no longer
    // adds up to the stored sum.
    data_changed[15] ^= 0x40;
    // Index 3 is the low byte of the big-endian name length, which was 5.
    len_changed[3] = 6;   // name length off by one
    // The four zero bytes of "checksum_only" are the right sum for an empty body, so that case is
    // refused for having no entry and not for a wrong sum.
    const std::vector<Case> cases = {
        {"last_byte", last_changed},
        {"data_byte", data_changed},
        {"name_length", len_changed},
        {"truncated", good.substr(0, good.size() - 1)},
        {"seven_bytes", good.substr(0, 7)},
        {"empty", ""},
        {"checksum_only", std::string(4, '\0')},
    };
    for (const auto &c : cases) {
        write(std::string("bad_") + c.name, c.bytes);
        std::string out;
        EXPECT_EQ(run({"-u", p(std::string("bad_") + c.name), p(std::string("t_") + c.name)}, &out), 1) << c.name;
        EXPECT_NE(out.find("pack[" + p(std::string("bad_") + c.name) + "] is wrong format.\n"), std::string::npos)
            << c.name << ": " << out;
        // The package has to be checked before the target is created: a refused one must not even
        // leave an empty directory.
        EXPECT_FALSE(fs::exists(p(std::string("t_") + c.name))) << c.name;
    }
    std::string out;
    EXPECT_EQ(run({"-u", p("missing.pkg"), p("t")}, &out), 1);
    EXPECT_NE(out.find("Can't open file[" + p("missing.pkg") + "]\n"), std::string::npos) << out;
}

// Entries that would write outside the target, with a valid checksum.
TEST_F(Filepack, EntriesThatLeaveTheTargetAreRefused)
{
    fs::create_directories(p("t"));
    fs::create_directories(p("outside"));
    write("outside/victim", "keep");
    // Links that already stand in the target and point out of it, one to a directory and one to a
    // file. A name without any ".." could still write outside by going through them.
    fs::create_symlink(p("outside"), p("t/link"));
    fs::create_symlink(p("outside/victim"), p("t/victimlink"));
    struct Case {
        const char *name;
        std::string body;
    };
    // The name in "nul_in_name" is 16 bytes long but reads as "a" when taken as a C string.
    // "size_past_end" announces 100 bytes where 5 follow, "name_past_end" 50 where 3 follow, and
    // "header_cut" has three bytes where the next header needs eight.
    const std::vector<Case> cases = {
        {"dotdot", file_entry("../escaped", "x")},
        {"dotdot_inside", file_entry("dir/../../escaped", "x")},
        {"dotdot_dir", dir_entry("..")},
        {"absolute", file_entry(p("escaped"), "x")},
        {"absolute_dir", dir_entry(p("escaped_dir"))},
        {"through_link", file_entry("link/escaped", "x")},
        {"dir_through_link", dir_entry("link/escaped_dir")},
        {"onto_link", file_entry("victimlink", "overwritten")},
        {"empty_name", file_entry("", "x")},
        {"nul_in_name", file_entry(std::string("a\0/../../escaped", 16), "x")},
        {"size_past_end", be32(1) + be32(100) + "a" + "short"},
        {"name_past_end", be32(50) + be32(0) + "abc"},
        {"name_too_long", file_entry(std::string(1024, 'n'), "x")},
        {"header_cut", file_entry("ok", "1") + std::string(3, '\0')},
    };
    for (const auto &c : cases) {
        write(std::string("pkg_") + c.name, with_checksum(c.body));
        std::string out;
        // The cases share one target, so the listing after the loop shows what any of them left
        // behind.
        EXPECT_EQ(run({"-u", p(std::string("pkg_") + c.name), p("t")}, &out), 1) << c.name << ": " << out;
        EXPECT_NE(out.find("Unpack faild\n"), std::string::npos) << c.name << ": " << out;
    }
    EXPECT_FALSE(fs::exists(p("escaped")));
    EXPECT_FALSE(fs::exists(p("escaped_dir")));
    EXPECT_FALSE(fs::exists(p("fp/escaped")));
    EXPECT_EQ(read("outside/victim"), "keep");
    EXPECT_EQ(fs::directory_iterator(p("outside"))->path().filename(), "victim");
    std::vector<std::string> in_t;
    for (const auto &e : fs::directory_iterator(p("t")))
        in_t.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes the comparison with the fixed list possible.
    std::sort(in_t.begin(), in_t.end());
    // Only what the test made, plus "ok" of the last case (written before
    // its cut header was found): a refused name leaves nothing behind.
    EXPECT_EQ(in_t, (std::vector<std::string>{"link", "ok", "victimlink"}));
}

TEST_F(Filepack, TargetDirectory)
{
    write("src/f", "data");
    ASSERT_EQ(run({"-p", p("pkg"), p("src/f")}), 0);
    // Made with its parents; "." and ".." components passed over.
    std::string out;
    ASSERT_EQ(run({"-u", p("pkg"), p("new/x/./y/../z")}, &out), 0) << out;
    EXPECT_EQ(read("new/x/z/f"), "data");
    // A target that is a file.
    write("plain", "");
    EXPECT_EQ(run({"-u", p("pkg"), p("plain")}, &out), 1);
    EXPECT_NE(out.find("dir[" + p("plain") + "] exist but is not a dirctionary.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Unpack faild\n"), std::string::npos);
    // Without a target: the working directory.
    fs::create_directories(p("cwd"));
    std::string here = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before anything is
    // checked. The package is still found meanwhile because p() gives absolute paths.
    fs::current_path(p("cwd"));
    int rc = run({"-u", p("pkg")}, &out);
    fs::current_path(here);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(read("cwd/f"), "data");
}

TEST_F(Filepack, FailedPackLeavesNoPackage)
{
    write("src/f", "data");
    write("old.pkg", "an older package");
    std::string out;
    // The first source can be packed and the second is missing, so the failure comes after a good
    // argument. The older package under that name is gone afterwards as well.
    EXPECT_EQ(run({"-p", p("old.pkg"), p("src/f"), p("src/missing")}, &out), 1);
    EXPECT_NE(out.find("Can't open file/dir:" + p("src/missing") + "\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(p("old.pkg")));
    EXPECT_EQ(out.find("cksum:"), std::string::npos);

    fs::create_directories(p("pkgdir/inside"));
    EXPECT_EQ(run({"-p", p("pkgdir"), p("src/f")}, &out), 1);
    EXPECT_NE(out.find("Pack Name[" + p("pkgdir") + "] is a dirctionary.\n"), std::string::npos) << out;
    // The refusal must come before any clearing away of the package name, or the directory's
    // contents would be lost.
    EXPECT_TRUE(fs::is_directory(p("pkgdir/inside")));

    // A FIFO is neither a regular file nor a directory. Opening it for reading in the ordinary way
    // would wait for a writer, and none comes here.
    mkfifo(p("src/fifo").c_str(), 0600);
    EXPECT_EQ(run({"-p", p("fifo.pkg"), p("src/fifo")}, &out), 1);
    EXPECT_NE(out.find("Pack file faild:" + p("src/fifo") + "\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(p("fifo.pkg")));
}

// An empty top-level directory packs to the checksum alone, which unpacking
// refuses.
TEST_F(Filepack, EmptyDirectoryPackage)
{
    fs::create_directories(p("src/empty"));
    ASSERT_EQ(run({"-p", p("e.pkg"), p("src/empty")}), 0) << last_output_;
    // No entry means no words to add, so the sum is zero.
    EXPECT_EQ(read("e.pkg"), std::string(4, '\0'));
    std::string out;
    EXPECT_EQ(run({"-u", p("e.pkg"), p("t")}, &out), 1);
    EXPECT_NE(out.find("is wrong format."), std::string::npos);
}

TEST_F(Filepack, UsageText)
{
    const std::string bin = actest::build_dir() + "/bin/filepack";
    const std::string usage = "Usage:\n    " + bin + " -p packname dir\n    " + bin +
                              " -u packname dir\n    -p:pack\n    -u:unpack\nNOTE: max pack 16 files\n";
    // Eighteen arguments in all; with sixteen sources the command line already gets the usage
    // text.
    std::vector<std::string> sixteen = {"-p", p("x.pkg")};
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(p("src"));
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-p"}, {"-p", p("x.pkg")}, {"-x", p("x.pkg"), p("src")}, {"--p", p("x.pkg"), p("src")},
        {"", p("x.pkg"), p("src")}, sixteen,
    };
    for (const auto &args : cases) {
        std::string out;
        // The usage text comes with status 0, unlike a failed pack or unpack, which gives 1.
        EXPECT_EQ(run(args, &out), 0);
        EXPECT_EQ(out, usage) << args.size();
    }
    EXPECT_FALSE(fs::exists(p("x.pkg")));
}

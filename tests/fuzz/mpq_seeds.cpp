// Writes the fuzz corpus's seeds: small archives from our writer (several sector sizes, with and
// without a listfile, compressible and random files) and laid-out ones with enciphered, single-unit
// and bzip2 members. Usage: mpq_fuzz_seeds CORPUS_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "mpq/format.h"
#include "mpq/writer.h"
#include "support/mpq_craft.h"

namespace {

namespace fs = std::filesystem;
using namespace vtl::mpq;

// Fills a corpus folder with nine small MPQ archives: six made by the project's own writer from
// files on disk, three laid out member by member with craft_archive. The writer takes paths, so
// main first writes its inputs to a "sources" subfolder and removes that folder at the end, or the
// fuzzer's corpus would hold them too. One counter numbers both groups.
void _write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: mpq_fuzz_seeds CORPUS_DIR\n", stderr);
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path sources = corpus / "sources";
    fs::create_directories(sources);
    // The generator starts from a fixed value and its sequence is set by the C++ standard, so each
    // run makes the same noise.
    std::mt19937 random(1);
    std::string noise(1500, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    _write(sources / "text", "Interface\\AddOns\\Vt\r\n" + std::string(1200, 'v') + "end\r\n");
    _write(sources / "noise", noise);
    _write(sources / "empty", "");
    const std::map<std::string, fs::path> files = {{"Interface\\AddOns\\Vt\\Vt.toc", sources / "text"},
                                                   {"Sound\\a.ogg", sources / "noise"},
                                                   {"empty.txt", sources / "empty"}};
    int count = 0;
    // An MPQ sector is 512 bytes shifted left by this value: 512, 1024 and 4096. The 1500 bytes of
    // noise therefore take three sectors, then two, then one.
    for (std::uint32_t shift : {0u, 1u, 3u})
        for (bool listfile : {true, false})
            build(files, corpus / ("writer-" + std::to_string(count++) + ".MPQ"), shift, listfile);

    using vtl::test::CraftFile;
    // Names two members, while each laid-out archive below holds only one of them, so one listed
    // name has nothing behind it.
    const std::string listing = "Interface\\AddOns\\Vt\\Vt.toc\r\nSound\\a.ogg\r\n";
    const auto size = static_cast<std::uint32_t>(listing.size());
    // The size given with a member is its unpacked length, whatever the stored bytes take: 700 for
    // the bzip2 unit of 700 letters, and 512 for the noise cut to exactly one sector.
    const std::vector<std::vector<CraftFile>> laid_out = {
        {vtl::test::compressed_file("(listfile)", listing, FLAG_ENCRYPTED | FLAG_FIX_KEY, 512),
         vtl::test::compressed_file("Sound\\a.ogg", noise, FLAG_ENCRYPTED, 512)},
        {CraftFile("(listfile)", compress_sector(listing), size,
                   FLAG_EXISTS | FLAG_COMPRESS | FLAG_SINGLE_UNIT | FLAG_ENCRYPTED),
         CraftFile("Interface\\AddOns\\Vt\\Vt.toc", vtl::test::bzip2_unit(std::string(700, 'b')), 700,
                   FLAG_EXISTS | FLAG_COMPRESS | FLAG_SINGLE_UNIT)},
        {CraftFile("(listfile)", listing, size, FLAG_EXISTS | FLAG_ENCRYPTED),
         CraftFile("Sound\\a.ogg", vtl::test::sectored({vtl::test::bzip2_unit(noise.substr(0, 512))}, true),
                   512, FLAG_EXISTS | FLAG_COMPRESS | FLAG_SECTOR_CRC)},
    };
    // The counter stands at 6 after the writer's archives, so these become laid-out-6 to
    // laid-out-8.
    for (const auto& archive : laid_out)
        _write(corpus / ("laid-out-" + std::to_string(count++) + ".MPQ"),
               vtl::test::craft_archive(archive, 16, 0));
    fs::remove_all(sources);
    std::printf("%d seed archives in %s\n", count, corpus.string().c_str());
    return 0;
}

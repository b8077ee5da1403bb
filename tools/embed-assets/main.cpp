// embed-assets: turns a folder of built front-end files into a C++ source holding their asset table.
//
//   embed-assets --dist DIR --output FILE --function NAMESPACE::NAME [--script-hash KEY]...
//
// Every regular file under DIR becomes one entry keyed by its URL path ("/" + its path relative to DIR),
// stored as one Brotli stream (quality 11, window 2^22). Each --script-hash KEY adds the
// content-security-policy hash source of that file's contents to the table's global script hashes; a KEY that
// names no file is an error, so a renamed module cannot silently drop its hash. The output defines
// `framework::AssetTable NAMESPACE::NAME()`.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

struct Options {
    fs::path dist;
    fs::path output;
    std::string function;
    std::vector<std::string> script_hash_keys;
};

struct File {
    std::string key;
    std::vector<std::uint8_t> contents;
    std::vector<std::uint8_t> stored;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "embed-assets: " << message << '\n';
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the tool runs on one thread
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            fail("missing value after " + std::string(arg));
        }
        const std::string value = argv[++i];
        if (arg == "--dist") {
            options.dist = value;
        } else if (arg == "--output") {
            options.output = value;
        } else if (arg == "--function") {
            options.function = value;
        } else if (arg == "--script-hash") {
            options.script_hash_keys.push_back(value);
        } else {
            fail("unknown option " + std::string(arg));
        }
    }
    if (options.dist.empty() || options.output.empty() || options.function.empty()) {
        fail(
            "usage: embed-assets --dist DIR --output FILE --function NAMESPACE::NAME [--script-hash KEY]...");
    }
    return options;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, const std::string& key) {
    std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(data.size()), 64);
    std::vector<std::uint8_t> out(size);
    if (BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, data.size(), data.data(), &size,
                              out.data()) != BROTLI_TRUE) {
        fail("Brotli compression failed for " + key);
    }
    out.resize(size);
    // The program trusts these streams at run time, so prove here that each one gives back its file.
    std::vector<std::uint8_t> check(data.size());
    std::size_t decoded = check.size();
    if (BrotliDecoderDecompress(out.size(), out.data(), &decoded, check.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != data.size() || check != data) {
        fail("the Brotli stream of " + key + " does not decode to its file");
    }
    return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string sha256_hash_source(const std::vector<std::uint8_t>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        fail("SHA-256 failed");
    }
    return "'sha256-" + base64(digest, length) + "'";
}

std::vector<File> collect(const fs::path& dist) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        fail("not a folder: " + dist.string());
    }
    std::vector<File> files;
    for (auto it = fs::recursive_directory_iterator(dist, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) {
            continue;
        }
        File file;
        file.key = "/" + fs::relative(it->path(), dist).generic_string();
        file.contents = read_file(it->path());
        files.push_back(std::move(file));
    }
    if (ec) {
        fail("cannot list " + dist.string() + ": " + ec.message());
    }
    // The table's lookup is a binary search over keys in bytewise order.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    return files;
}

std::string c_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A string literal compiles far faster than a brace list of a million numbers. Every byte is a full
// three-digit octal escape, so no escape can run into the character after it.
void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kPerLine = 32;
    if (bytes.empty()) {
        out << "    \"\"";
        return;
    }
    char escaped[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % kPerLine == 0) {
            out << (i == 0 ? "    \"" : "\"\n    \"");
        }
        std::snprintf(escaped, sizeof escaped, "\\%03o", bytes[i]);
        out << escaped;
    }
    out << '"';
}

void write_source(const Options& options, const std::vector<File>& files,
                  const std::vector<std::string>& hashes) {
    const auto split = options.function.rfind("::");
    const std::string ns = split == std::string::npos ? "" : options.function.substr(0, split);
    const std::string name =
        split == std::string::npos ? options.function : options.function.substr(split + 2);

    std::ostringstream out;
    out << "// Generated by embed-assets from the built front end; edits are overwritten.\n"
        << "#include <cstdint>\n#include <span>\n\n#include \"framework/assets.hpp\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].key << ": " << files[i].contents.size() << " bytes, "
            << files[i].stored.size() << " stored\n"
            << "constexpr std::uint8_t kStream" << i << '[' << files[i].stored.size() + 1 << "] =\n";
        write_bytes(out, files[i].stored);
        out << ";\n\n";
    }
    out << "constexpr framework::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {" << c_string(files[i].key) << ", std::span<const std::uint8_t>(kStream" << i << ", "
            << files[i].stored.size() << "), " << files[i].contents.size() << "},\n";
    }
    out << "};\n\n";
    if (!hashes.empty()) {
        out << "constexpr framework::CspHashSource kGlobalScriptHashes[] = {\n";
        for (const auto& hash : hashes) {
            out << "    {framework::CspHashSource::Kind::Script, " << c_string(hash) << "},\n";
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\n";
    if (!ns.empty()) {
        out << "namespace " << ns << " {\n\n";
    }
    out << "framework::AssetTable " << name << "() {\n"
        << "    return framework::AssetTable(kEntries, "
        << (hashes.empty() ? "std::span<const framework::CspHashSource>()" : "kGlobalScriptHashes")
        << ");\n}\n";
    if (!ns.empty()) {
        out << "\n}  // namespace " << ns << '\n';
    }

    // Written beside and renamed, so an interrupted run never leaves half a table for the compiler.
    const fs::path temporary = options.output.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file) {
            fail("cannot write " + temporary.string());
        }
    }
    std::error_code ec;
    fs::rename(temporary, options.output, ec);
    if (ec) {
        fail("cannot write " + options.output.string() + ": " + ec.message());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    std::vector<File> files = collect(options.dist);
    if (files.empty()) {
        fail("no files in " + options.dist.string());
    }

    std::vector<std::string> hashes;
    for (const auto& key : options.script_hash_keys) {
        const auto found =
            std::find_if(files.begin(), files.end(), [&](const File& f) { return f.key == key; });
        if (found == files.end()) {
            fail("the script module " + key + " is not among the built files of " + options.dist.string());
        }
        hashes.push_back(sha256_hash_source(found->contents));
    }

    std::size_t stored = 0;
    std::size_t decoded = 0;
    for (auto& file : files) {
        file.stored = compress(file.contents, file.key);
        stored += file.stored.size();
        decoded += file.contents.size();
    }
    write_source(options, files, hashes);
    std::cout << "embed-assets: " << files.size() << " files, " << decoded << " bytes stored in " << stored
              << " bytes\n";
    return 0;
}

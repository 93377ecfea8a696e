// ombrix-pack: the publisher's side. Turns a folder of files into what content
// nodes and the manifest host serve, and writes node lists.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/chunk_layout.h"
#include "common/content_chunker.h"
#include "common/crc32.h"
#include "common/ed25519.h"
#include "common/environment.h"
#include "common/sha256.h"
#include "common/utc_time.h"
#include "common/version.h"
#include "common/zstd_frame.h"
#include "file/path_text.h"
#include "file/posix/file_descriptor.h"
#include "file/posix/private_folders.h"
#include "manifest/delta_index.h"
#include "manifest/file_manifest.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"
#include "manifest/manifest_signature.h"
#include "manifest/manifest_trust.h"
#include "manifest/manifest_url.h"
#include "manifest/manifest_writer.h"
#include "manifest/node_list_manifest.h"
#include "manifest/package_manifest.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage:\n"
    "  ombrix-pack package --partner ID --package ID --version ID --from FOLDER --out WWW\n"
    "                      [--name TEXT] [--run PATH] [--chunk-size BYTES] [--chunking fixed|content]\n"
    "                      [--frames [--frame-level N]]\n"
    "                      [--whitelist CC,CC... | --blacklist CC,CC...] [--inactive] [--no-current]\n"
    "                      [--force] [--dereference]\n"
    "                      [--sign KEY [--serial N] [--expires DAYSd|DATE | --no-expiry]]\n"
    "  ombrix-pack promote --package ID --version ID --out WWW\n"
    "                      [--sign KEY [--serial N] [--expires DAYSd|DATE | --no-expiry]] [--force]\n"
    "  ombrix-pack status --package ID --out WWW [--key KEY]\n"
    "  ombrix-pack nodes --partner ID --out WWW NODE[=WEIGHT]...\n"
    "  ombrix-pack delta --package ID --version ID --from ID[,ID...] --out WWW [--sign KEY]\n"
    "                      [--frame-level N]\n"
    "  ombrix-pack keygen --out FOLDER [--name NAME]\n"
    "\n"
    "package  Publishes every file below FOLDER as version ID of the package, each\n"
    "         with its permissions:\n"
    "         WWW/PARTNER/PACKAGE/VERSION/<path>    the content nodes serve (byte ranges)\n"
    "         WWW/manifests/PACKAGE/VERSION.xml     the package manifest of that version\n"
    "         WWW/manifests/PACKAGE/current.xml     the same, as the current version\n"
    "                                               (not with --no-current)\n"
    "         --name       the package's display name (default: the package id)\n"
    "         --run        the file the updater launches: a regular file published\n"
    "                      from FOLDER, by its path below it (without --run a\n"
    "                      warning says the updater has nothing to launch)\n"
    "         --chunk-size bytes per checked chunk (default 1048576)\n"
    "         --chunking   content: cut each file where its content suggests (16 KiB\n"
    "                      to 256 KiB, 64 KiB on average), so an edit moves only the\n"
    "                      cuts next to it and an update fetches little more than\n"
    "                      the edit. Programs and files that do not compress keep\n"
    "                      chunks of --chunk-size's default. Such a manifest is in\n"
    "                      format 2, which clients older than this release cannot\n"
    "                      read (default: fixed, read by every client)\n"
    "         --frames     also publish every distinct chunk as a zstd frame in\n"
    "                      VERSION/.ombrix-frames, where it is smaller than the\n"
    "                      chunk: clients fetch those frames instead of the bytes\n"
    "                      and fall back to the bytes chunk by chunk. Older clients\n"
    "                      ignore them\n"
    "         --frame-level the zstd level of the frames, 1 to 22 (default 19)\n"
    "         --whitelist  the only countries offered the version (two-letter codes)\n"
    "         --blacklist  countries not offered the version\n"
    "         --inactive   publish the version switched off\n"
    "         --force      replace a version published before (refused without it:\n"
    "                      clients that have it would find other files than the\n"
    "                      manifest they kept names); also signs with an --expires\n"
    "                      already past. The files are copied into a new folder\n"
    "                      that takes the old one's place in one step: a refusal or\n"
    "                      a crash leaves the version published before whole\n"
    "         --dereference publish what each symbolic link below FOLDER names,\n"
    "                      under the link's own path (without it every link is\n"
    "                      refused, all named in one message)\n"
    "         --sign       also writes the signature document of each manifest\n"
    "                      (<manifest>.sig), signed with the private key file KEY;\n"
    "                      a client takes at most 8 MiB of it, about 130,000 chunks\n"
    "         --serial     the publication's serial; a client refuses a current version\n"
    "                      whose serial is below one it has seen (default: the time\n"
    "                      in seconds since 1970, which grows with every publication)\n"
    "         --expires    when the signature stops vouching: DAYSd, that many days\n"
    "                      from now (1d to 36500d), or DATE, a UTC time such as\n"
    "                      2027-01-10T12:00:00Z. A client refuses an expired signature\n"
    "                      (allowing 5 minutes of clock skew), of the current version\n"
    "                      and of an explicitly asked one alike: publish again before\n"
    "                      it expires. A DATE already past is refused (status 64)\n"
    "                      unless --force. Default: 30d\n"
    "         --no-expiry  a signature that never expires. It gives up the defence\n"
    "                      against a freeze: a client that never saw a newer\n"
    "                      publication (a new machine, a wiped state folder) takes\n"
    "                      this version as current for as long as anyone serves it.\n"
    "                      pellor-update refuses such a signature unless its build\n"
    "                      says otherwise (OMBRIX_UPDATER_REQUIRE_EXPIRY=OFF)\n"
    "         Never published: the --sign file and any PEM private key below FOLDER\n"
    "         (each is named on stderr). WWW must not lie inside FOLDER.\n"
    "         Each manifest is also kept as WWW/manifests/PACKAGE/sha256/<SHA-256>.xml,\n"
    "         which never changes: a client that gets a manifest and a signature of\n"
    "         two releases (a cache kept them apart) fetches the signed one from there.\n"
    "         A current version's serial must be above the current one's (default:\n"
    "         the time, at least one above it). After signing a current version\n"
    "         ombrix-pack prints -DOMBRIX_MIN_SERIAL=<its serial>: clients built with\n"
    "         it refuse every older publication as current, even on first contact.\n"
    "promote  Makes version ID, published before, the current version again (a\n"
    "         rollback), from what WWW holds: no source needed. With --sign a new\n"
    "         signature with a new serial (a copy of the old current.xml would be\n"
    "         refused by every client that saw a newer one); the version's own\n"
    "         signature must be by the same key. A signed current version is\n"
    "         replaced only by a signed one.\n"
    "status   Shows what clients get as the current version: version, partner,\n"
    "         files, chunks and bytes, the signature's serial and expiry (checked\n"
    "         with --key, the .pub or .key file), what a client fetches, the\n"
    "         versions published, and every problem (a missing content file, a\n"
    "         signature a client refuses, no node list); status 1 with a problem.\n"
    "delta    For each earlier version --from, publishes what a client that has it\n"
    "         needs for version --version: every chunk the earlier version lacks as\n"
    "         a zstd frame made against 16 times the chunk (1 to 4 MiB) of the\n"
    "         earlier file of the same path (else of the same folder and the\n"
    "         longest common start of its name: libx.so.1.1 for libx.so.1.2),\n"
    "         around the chunk's place, where that is smaller than the chunk's\n"
    "         frame or bytes. Into the version's folder: .ombrix-delta-from-ID and\n"
    "         its index .ombrix-delta-from-ID.index, which names both versions'\n"
    "         manifests and is signed with KEY (needed when the version is\n"
    "         signed). A client checks the earlier bytes against its installed\n"
    "         record first and falls back, chunk by chunk, to the frames, then to\n"
    "         the bytes. Both versions must be published in WWW, whole.\n"
    "nodes    Writes WWW/nodes/PARTNER.xml, the content nodes of the partner's packages.\n"
    "         NODE is host[:port][/path/] (path default /, where WWW is served), WEIGHT\n"
    "         its share of the requests (default 1).\n"
    "keygen   Writes a signing key pair: FOLDER/NAME.key (private, mode 0600; keep it\n"
    "         secret) and FOLDER/NAME.pub (public, mode 0644), NAME default\n"
    "         \"ombrix-signing\". FOLDER is made 0700; an existing one must be your own\n"
    "         and writable by nobody else.\n"
    "         Prints the public key as a build takes it (-DOMBRIX_TRUST_KEY=...); a\n"
    "         client also takes the .pub file from OMBRIX_TRUST_KEY_FILE. An existing\n"
    "         key is never replaced.\n"
    "\n"
    "Every document is read back with the service's own readers before anything is\n"
    "written, and a signature checked with the public key as a client checks it; on\n"
    "any refusal (a path that escapes or holds control characters, a file\n"
    "with too many chunks, a signature larger than a client takes, a bad country\n"
    "code...) nothing is written and the exit status is 1. Bad arguments give\n"
    "status 64, as for ombrix-get (earlier builds gave 2). WWW can be served by any\n"
    "static web server that answers Range requests. Options take their value as\n"
    "--opt VALUE or --opt=VALUE.\n"
    "\n"
    "  --help, -h      this text\n"
    "  --version, -V   the version\n";

// Bad usage, as ombrix-get and sysexits.h (EX_USAGE) say it.
constexpr int kUsageError = 64;

class Refusal : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Usage : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether the publisher's file may be run by anyone: what a signed package
// carries to every client.
bool IsExecutable(const fs::path& file) {
  return (fs::status(file).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
         fs::perms::none;
}

// The files a version publishes: their paths below FOLDER and where they are.
using SourceFiles = std::vector<std::pair<std::string, fs::path>>;

// An identifier becomes a folder name and a URL segment: letters, digits, "-", "_", ".".
void CheckIdentifier(const char* what, const std::string& id) {
  if (id.empty() || id == "." || id == ".." ||
      id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.") != std::string::npos) {
    throw Refusal(std::string(what) + " \"" + id + "\" must be letters, digits, '-', '_' or '.'");
  }
}

// A file's path as the manifest names it: "/"-separated, relative, nothing that a
// reader would refuse or map elsewhere.
void CheckPath(const std::string& path) {
  // The client's own test: what passes here is what a client opens.
  if (!ombrix::file::IsValidPathText(path)) throw Refusal("\"" + path + "\" is not UTF-8");
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw Refusal("\"" + path + "\" holds a control character");
    if (c == '\\') throw Refusal("\"" + path + "\" holds a backslash, which downloads as a folder separator");
  }
  if (path != ombrix::ToLocalPath(path)) {
    throw Refusal("\"" + path + "\" is not a plain relative path");
  }
  if (path.rfind(ombrix::kReservedPrefix, 0) == 0) {
    throw Refusal("\"" + path + "\": names that start with \"" + std::string(ombrix::kReservedPrefix) +
                  "\" are where a version keeps its compressed chunks and deltas; rename it");
  }
}

// A source file mapped for reading (nothing mapped for an empty one).
class MappedSource {
 public:
  explicit MappedSource(const fs::path& file) : size_(fs::file_size(file)) {
    if (size_ == 0) return;
    const ombrix::file::posix::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    void* map = fd.get() < 0 ? MAP_FAILED : ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (map == MAP_FAILED) throw Refusal("cannot read " + file.string());
    ::madvise(map, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const std::uint8_t*>(map);
  }
  ~MappedSource() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedSource(const MappedSource&) = delete;
  MappedSource& operator=(const MappedSource&) = delete;

  std::string_view Bytes(std::uint64_t first, std::uint64_t end) const {
    return {reinterpret_cast<const char*>(data_) + first, end - first};
  }
  const std::uint8_t* Data() const { return data_; }
  std::uint64_t Size() const { return size_; }

 private:
  std::uint64_t size_;
  const std::uint8_t* data_ = nullptr;
};

// Calls `each` for 0..count-1, on every core at once; the first exception any call
// throws is rethrown once all are done.
void OnEveryCore(std::size_t count, const std::function<void(std::size_t)>& each) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  const auto work = [&] {
    for (std::size_t at = next++; at < count; at = next++) {
      try {
        each(at);
      } catch (...) {
        const std::lock_guard<std::mutex> held(failureLock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < std::max(1u, std::thread::hardware_concurrency()); ++t) helpers.emplace_back(work);
  work();
  for (auto& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// The version's frame pack: every distinct chunk once, as one zstd frame, where
// the frame is smaller than the chunk. Written to `path`; not thread-safe.
class FramePack {
 public:
  FramePack(fs::path path, int level) : path_(std::move(path)), level_(level) {
    out_.open(path_, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("cannot write " + path_.string());
  }

  // The frames of `chunks` (with their SHA-256 `digests`), compressed on every core.
  std::vector<ombrix::ChunkFrame> Add(const std::vector<std::string_view>& chunks,
                                      const std::vector<ombrix::Sha256Digest>& digests) {
    std::vector<ombrix::ChunkFrame> frames(chunks.size());
    std::vector<std::string> compressed(chunks.size());
    std::vector<std::size_t> fresh;  // the first chunk of each content not in the pack yet
    std::map<ombrix::Sha256Digest, std::size_t> firstOf;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (known_.count(digests[i]) == 0 && firstOf.emplace(digests[i], i).second) fresh.push_back(i);
    }
    OnEveryCore(fresh.size(),
                [&](std::size_t at) { compressed[fresh[at]] = ombrix::CompressFrame(chunks[fresh[at]], level_); });
    for (const std::size_t i : fresh) {
      ombrix::ChunkFrame frame;
      if (compressed[i].size() < chunks[i].size()) {
        frame = {written_, static_cast<std::uint32_t>(compressed[i].size())};
        out_.write(compressed[i].data(), static_cast<std::streamsize>(compressed[i].size()));
        written_ += compressed[i].size();
      }
      known_.emplace(digests[i], frame);
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) frames[i] = known_.at(digests[i]);
    return frames;
  }

  // Flushes the pack; false when nothing was worth publishing in it.
  bool Finish() {
    if (!out_.flush()) throw std::runtime_error("cannot write " + path_.string());
    out_.close();
    return written_ != 0;
  }

 private:
  const fs::path path_;
  const int level_;
  std::ofstream out_;
  std::uint64_t written_ = 0;
  std::map<ombrix::Sha256Digest, ombrix::ChunkFrame> known_;
};

// How a version's files are cut into chunks.
struct Cutting {
  std::uint32_t chunkSize = 1 << 20;  // fixed chunks
  bool byContent = false;             // content-defined chunks where they serve
};

// True when chunks of one size serve the file better than content-defined ones:
// a program (a rebuild changes bytes everywhere, so no cut survives) or a file
// whose start does not compress (already compressed: shifted bytes do not recur).
bool PrefersFixedChunks(const MappedSource& source) {
  const std::string_view start = source.Bytes(0, std::min<std::uint64_t>(source.Size(), 64 << 10));
  if (start.rfind("\x7f"
                  "ELF",
                  0) == 0 ||
      start.rfind("MZ", 0) == 0)
    return true;
  return ombrix::CompressFrame(start, 1).size() * 10 > start.size() * 9;
}

// One file cut into chunks: its record and what a signature vouches for.
struct CutFile {
  std::shared_ptr<ombrix::StandardFileManifest> record;
  std::vector<ombrix::Sha256Digest> sha256;
};

CutFile CutSource(const std::string& path, const fs::path& file, const Cutting& cutting, FramePack* pack) {
  const MappedSource source(file);
  std::vector<std::uint64_t> ends;
  std::uint32_t chunkSize = cutting.chunkSize;
  if (cutting.byContent && source.Size() > 0 && !PrefersFixedChunks(source)) {
    ends = ombrix::ContentChunkEnds(source.Data(), source.Size());
    chunkSize = ombrix::kContentChunkMax;
    if (ends.size() == 1) ends.clear();  // one chunk: the same as one of the fixed size
  }
  CutFile cut;
  std::vector<std::uint32_t> checksums;
  std::vector<ombrix::ChunkFrame> frames;
  const std::uint64_t count = ombrix::ChunkCountOf(source.Size(), chunkSize, ends);
  // In batches, so a large file is compressed on every core in little memory.
  constexpr std::uint64_t kBatch = 64;
  for (std::uint64_t batch = 0; batch < count; batch += kBatch) {
    std::vector<std::string_view> chunks;
    std::vector<ombrix::Sha256Digest> digests;
    for (std::uint64_t index = batch; index < std::min(count, batch + kBatch); ++index) {
      const auto [first, last] = ombrix::ChunkRangeOf(source.Size(), chunkSize, ends, index);
      chunks.push_back(source.Bytes(first, last + 1));
      checksums.push_back(ombrix::Crc32(chunks.back().data(), chunks.back().size()));
      digests.push_back(ombrix::Sha256Of(chunks.back()));
    }
    if (pack != nullptr) {
      const auto added = pack->Add(chunks, digests);
      frames.insert(frames.end(), added.begin(), added.end());
    }
    cut.sha256.insert(cut.sha256.end(), digests.begin(), digests.end());
  }
  if (std::none_of(frames.begin(), frames.end(), [](const auto& frame) { return frame.size != 0; })) frames.clear();
  cut.record = std::make_shared<ombrix::StandardFileManifest>(path, chunkSize, source.Size(), std::move(checksums),
                                                              std::vector<ombrix::Sha256Digest>{}, std::nullopt,
                                                              std::move(ends), std::move(frames));
  return cut;
}

std::string ReadTextFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf())) throw Refusal("cannot read " + path.string());
  return text.str();
}

// Reads the document back with the service's own reader: what it would refuse is
// not published.
template <class Record>
void ReadBack(const std::string& xml, Record& record, const char* refusal) {
  try {
    std::stringstream document(xml);
    boost::property_tree::ptree tree;
    ombrix::ReadXmlDocument(document, tree);
    record.Read(tree);
  } catch (const ombrix::ManifestParseException&) {
    throw Refusal(refusal);
  }
}

// Written beside the target and renamed over it: a reader sees the old or the new.
void WriteDocument(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

// A copy of its own, never a second name of the source: a later change of a source
// file must not change a published version. A reflink (FICLONE) shares the blocks
// copy-on-write where the file system can; otherwise the bytes are copied. The copy
// is written beside the target and renamed over it, so a node serves the old file
// or the whole new one.
void CopyContent(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  const fs::path temporary = to.string() + ".tmp";
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) throw std::runtime_error("cannot read " + from.string());
  // Private until the copy is whole; then the source's permissions exactly (not
  // widened by a umask, not widened to 0644).
  const int target = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (target < 0) {
    ::close(source);
    throw std::runtime_error("cannot write " + temporary.string());
  }
  bool copied = ::ioctl(target, FICLONE, source) == 0;
  if (!copied) {
    copied = true;
    for (;;) {
      const ssize_t moved = ::copy_file_range(source, nullptr, target, nullptr, 1 << 30, 0);
      if (moved == 0) break;
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0) {
        copied = false;
        break;
      }
    }
  }
  ::close(source);
  if (::close(target) != 0) copied = false;
  if (!copied) {
    // copy_file_range is refused across some file systems: the plain copy.
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
  }
  fs::permissions(temporary, fs::status(from).permissions() & fs::perms::all);
  fs::rename(temporary, to);
}

// Publishes `files` as the folder `content` in one step: they are copied into a
// new folder beside it, which then takes its place (an atomic exchange with a
// version published before, whose files go). A refusal or a crash on the way
// leaves the previous publication whole; what a crash leaves behind is removed by
// the next publication of the version. The names beside it hold a "~", which no
// version identifier does.
void PublishContent(const SourceFiles& files, const fs::path& content, const fs::path& framePack) {
  const fs::path staging = content.string() + "~new";
  fs::remove_all(staging);
  fs::create_directories(staging);
  for (const auto& [path, source] : files) CopyContent(source, staging / path);
  if (!framePack.empty()) fs::rename(framePack, staging / ombrix::kFramePackPath);
  if (!fs::exists(fs::symlink_status(content))) {
    fs::rename(staging, content);
    return;
  }
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, content.c_str(), RENAME_EXCHANGE) != 0) {
    // A file system without the exchange: the old version steps aside first.
    const fs::path old = content.string() + "~old";
    fs::remove_all(old);
    fs::rename(content, old);
    fs::rename(staging, content);
    fs::remove_all(old);
    return;
  }
  fs::remove_all(staging);
}

struct Arguments {
  std::string command;
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  std::vector<std::string> positional;

  std::string Get(const std::string& key, const std::string& otherwise = "") const {
    const auto found = values.find(key);
    return found == values.end() ? otherwise : found->second;
  }
  std::string Need(const std::string& key) const {
    const std::string value = Get(key);
    if (value.empty()) throw Usage("--" + key + " is required");
    return value;
  }
  bool Has(const std::string& flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }
};

Arguments Parse(int argc, char** argv, const std::vector<std::string>& valued,
                const std::vector<std::string>& flagged) {
  Arguments arguments;
  arguments.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.rfind("--", 0) != 0) {
      arguments.positional.push_back(word);
      continue;
    }
    // --key=value and --key value alike.
    const std::size_t equals = word.find('=');
    const std::string key = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (std::find(flagged.begin(), flagged.end(), key) != flagged.end()) {
      if (equals != std::string::npos) throw Usage("--" + key + " takes no value");
      arguments.flags.push_back(key);
    } else if (std::find(valued.begin(), valued.end(), key) != valued.end()) {
      if (equals != std::string::npos) {
        arguments.values[key] = word.substr(equals + 1);
      } else if (i + 1 < argc) {
        arguments.values[key] = argv[++i];
      } else {
        throw Usage(word + " needs a value");
      }
    } else {
      throw Usage("unknown option " + word);
    }
  }
  return arguments;
}

// The signature's expiry that --expires `text` asks for, seen at `now`: DAYSd
// from now, or a UTC time.
std::optional<std::chrono::sys_seconds> Expiry(const std::string& text, std::chrono::sys_seconds now) {
  if (text.empty()) return std::nullopt;
  if (text.size() > 1 && text.back() == 'd' && text.find_first_not_of("0123456789") == text.size() - 1) {
    const auto days = ombrix::ParseUnsigned(text.substr(0, text.size() - 1), 36500);
    if (!days || *days == 0) throw Usage("--expires takes 1d to 36500d");
    return now + std::chrono::days(*days);
  }
  const auto time = ombrix::ParseUtcTime(text);
  if (!time) throw Usage("--expires takes DAYSd (such as 30d) or a UTC time such as 2027-01-10T12:00:00Z");
  return time;
}

// Whether `inner` is `outer` or lies below it, links resolved (neither needs to
// exist).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  const fs::path in = fs::weakly_canonical(fs::absolute(inner)), around = fs::weakly_canonical(fs::absolute(outer));
  const auto [stop, _] = std::mismatch(around.begin(), around.end(), in.begin(), in.end());
  return stop == around.end() || (std::next(stop) == around.end() && stop->empty());
}

// Whether the file holds a PEM private key (any algorithm, encrypted or not). Key
// files are small: larger files are not searched.
bool HoldsPrivateKey(const fs::path& file) {
  constexpr std::uintmax_t kLargestKeyFile = 1 << 20;
  const std::uintmax_t size = fs::file_size(file);
  if (size == 0 || size > kLargestKeyFile) return false;
  const std::string text = ReadTextFile(file);
  for (std::size_t begin = text.find("-----BEGIN "); begin != std::string::npos;
       begin = text.find("-----BEGIN ", begin + 1)) {
    const std::string line = text.substr(begin, text.find('\n', begin) - begin);
    if (line.find("PRIVATE KEY-----") != std::string::npos) return true;
  }
  return false;
}

// Every regular file below `from`, named by its own path below `from` (a link
// by its own name, never by its target's). Private keys (the `signingKey` file
// and any PEM private key) are left out, saying so. Refuses every symbolic link
// at once unless `dereference`, which publishes what each names; a link that
// names nothing, or a folder that holds it, is refused then.
SourceFiles CollectSources(const fs::path& from, bool dereference, const std::string& signingKey,
                           unsigned long long chunkSize) {
  SourceFiles files;
  std::vector<std::string> links;
  const auto options = dereference ? fs::directory_options::follow_directory_symlink : fs::directory_options::none;
  for (auto it = fs::recursive_directory_iterator(from, options); it != fs::recursive_directory_iterator(); ++it) {
    std::string path = it->path().generic_string().substr(from.generic_string().size());
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (it->is_symlink()) {
      if (!dereference) {
        links.push_back("\"" + path + "\"");
        continue;
      }
      if (!fs::exists(it->path())) throw Refusal("\"" + path + "\" is a symbolic link to nothing");
      if (fs::is_directory(it->path()) && IsWithin(it->path().parent_path(), fs::canonical(it->path()))) {
        throw Refusal("\"" + path + "\" is a symbolic link to a folder that holds it");
      }
    }
    if (it->is_directory()) continue;
    if (!it->is_regular_file()) throw Refusal("\"" + path + "\" is not a regular file");
    CheckPath(path);
    if ((!signingKey.empty() && fs::equivalent(it->path(), signingKey)) || HoldsPrivateKey(it->path())) {
      std::cerr << "ombrix-pack: \"" << path << "\" is a private key: not published\n";
      continue;
    }
    if ((it->file_size() + chunkSize - 1) / chunkSize > ombrix::kMaxChunkCount) {
      throw Refusal("\"" + path + "\" needs more than " + std::to_string(ombrix::kMaxChunkCount) +
                    " chunks; use a larger --chunk-size");
    }
    files.emplace_back(path, it->path());
  }
  if (!links.empty()) {
    std::sort(links.begin(), links.end());
    std::string list;
    for (const std::string& link : links) list += (list.empty() ? "" : ", ") + link;
    throw Refusal(list + (links.size() == 1 ? " is a symbolic link" : " are symbolic links") +
                  "; publish the files themselves, or --dereference publishes what each link names");
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Codes(const std::string& list) {
  std::vector<std::string> codes;
  std::stringstream in(list);
  for (std::string code; std::getline(in, code, ',');) {
    if (code.size() != 2) throw Refusal("country code \"" + code + "\" is not two characters");
    codes.push_back(code);
  }
  return codes;
}

// How long a signature vouches when --expires does not say.
constexpr const char* kDefaultExpiry = "30d";

// What --sign, --serial and --expires ask for, seen at `now`.
struct Signing {
  std::optional<ombrix::Ed25519PrivateKey> key;
  std::optional<std::uint64_t> serial;  // none: chosen at publication
  std::optional<std::chrono::sys_seconds> expires;
  std::chrono::sys_seconds now;
};

Signing ReadSigning(const Arguments& a) {
  Signing signing;
  signing.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (!a.Get("serial").empty() && a.Get("sign").empty()) throw Usage("--serial needs --sign");
  if (!a.Get("expires").empty() && a.Get("sign").empty()) throw Usage("--expires needs --sign");
  if (a.Has("no-expiry") && a.Get("sign").empty()) throw Usage("--no-expiry needs --sign");
  if (a.Has("no-expiry") && !a.Get("expires").empty()) throw Usage("--expires and --no-expiry exclude each other");
  // An expiry unless the publisher gives it up by name: without one, a client that
  // never saw a newer publication can be served this one for ever.
  if (!a.Get("sign").empty() && !a.Has("no-expiry")) {
    signing.expires = Expiry(a.Get("expires", kDefaultExpiry), signing.now);
  }
  if (signing.expires && *signing.expires <= signing.now && !a.Has("force")) {
    throw Usage("--expires " + ombrix::FormatUtcTime(*signing.expires) +
                " is already past: every client would refuse the signature (--force signs it all the same)");
  }
  if (!a.Get("sign").empty()) {
    try {
      signing.key = ombrix::Ed25519PrivateKey::FromPem(ReadTextFile(a.Get("sign")));
    } catch (const ombrix::KeyFormatException& e) {
      throw Refusal(a.Get("sign") + ": " + e.what());
    }
  }
  const std::string serial = a.Get("serial");
  if (!serial.empty()) {
    signing.serial = ombrix::ParseUnsigned(serial, UINT64_MAX);
    if (!signing.serial || serial.find_first_not_of("0123456789") != std::string::npos)
      throw Usage("--serial must be a number");
  }
  return signing;
}

// The publication of the current version of the package whose manifests are in
// `manifests`, when its signature document verifies with `key`.
std::optional<ombrix::Publication> CurrentPublication(const fs::path& manifests, const ombrix::Ed25519PublicKey& key) {
  const fs::path sig = manifests / "current.xml.sig";
  if (!fs::exists(sig)) return std::nullopt;
  try {
    return ombrix::ReadSignatureDocument(ReadTextFile(sig), key);
  } catch (const ombrix::ManifestSignatureException&) {
    return std::nullopt;  // signed with another key: its serials are another line
  }
}

// The serial of a publication that becomes current: the one asked for, which must
// be above the current publication's (a client that saw that one would refuse a
// lower one), or else the time in seconds, at least one above the current one.
std::uint64_t CurrentSerial(const fs::path& manifests, const Signing& signing) {
  const auto current = CurrentPublication(manifests, signing.key->PublicKey());
  if (signing.serial) {
    if (current && *signing.serial <= current->serial) {
      throw Refusal("--serial " + std::to_string(*signing.serial) + " is not above " + std::to_string(current->serial) +
                    ", the serial of the current publication: every client that saw it would refuse this one");
    }
    return *signing.serial;
  }
  const auto seconds = static_cast<std::uint64_t>(signing.now.time_since_epoch().count());
  return current ? std::max(seconds, current->serial + 1) : seconds;
}

// The signature document of `xml` (read into `manifest`) for `publication`,
// checked as a client checks it, with the public key and the client's own code: a
// signature no client accepts is never published. The check runs at an instant
// the signature is valid; whether it has expired is judged apart.
std::string SignChecked(const std::string& xml, ombrix::StandardPackageManifest& manifest,
                        ombrix::Publication publication, const Signing& signing) {
  publication.manifestSha256 = ombrix::Sha256Of(xml);
  publication.expires = signing.expires;
  const std::string signature = ombrix::WriteSignatureDocument(publication, *signing.key);
  const std::uint64_t limit = ombrix::SignatureByteLimit(xml.size());
  if (signature.size() > limit) {
    throw Refusal("the signature document would be " + std::to_string(signature.size()) + " bytes, more than the " +
                  std::to_string(limit) + " a client takes; use a larger --chunk-size");
  }
  const auto at = signing.expires ? std::min(signing.now, *signing.expires) : signing.now;
  const ombrix::ManifestTrust trust(signing.key->PublicKey(), "", nullptr, [at] { return at; });
  try {
    trust.Accept(trust.Open(xml, signature), publication.package + "/" + publication.version, manifest);
  } catch (const ombrix::ManifestSignatureException& e) {
    throw Refusal(std::string("a client would not install it: ") + e.what());
  }
  return signature;
}

// Where a manifest is kept under its SHA-256: a name that never changes its
// content, so any cache may keep it for ever. A client that finds a manifest and
// a signature from different releases (cached apart) fetches the manifest the
// signature names from here.
fs::path AddressedManifest(const fs::path& manifests, const std::string& xml) {
  return manifests / "sha256" / (ombrix::HexText(ombrix::Sha256Of(xml)) + ".xml");
}

// Publishes `xml` at `manifest` with `signature` beside it ("": none; a signature
// document left from an earlier publication would not match). The signature goes
// first: a reader between the two finds a manifest and a signature of two
// releases, and the signed one at its address.
void PublishManifest(const fs::path& manifest, const std::string& xml, const std::string& signature) {
  const fs::path sig = manifest.string() + ".sig";
  if (signature.empty()) {
    fs::remove(sig);
  } else {
    WriteDocument(sig, signature);
  }
  WriteDocument(manifest, xml);
}

void PrintSigned(const Signing& signing, std::uint64_t serial) {
  std::cout << ", signed (serial " << serial;
  if (signing.expires) std::cout << ", expires " << ombrix::FormatUtcTime(*signing.expires);
  std::cout << ")";
}

void WarnIfExpired(const Signing& signing) {
  if (signing.expires && *signing.expires <= signing.now) {
    std::cerr << "ombrix-pack: warning: --expires " << ombrix::FormatUtcTime(*signing.expires)
              << " is already past: clients refuse this signature\n";
  }
  if (signing.key && !signing.expires) {
    std::cerr << "ombrix-pack: warning: --no-expiry: this signature never expires, so a client that never saw a "
                 "newer publication can be served this version as current for ever; pellor-update refuses it "
                 "unless built with OMBRIX_UPDATER_REQUIRE_EXPIRY=OFF\n";
  }
}

// What the next client build takes as its first-contact floor, once `serial` is
// the current publication.
void PrintMinimumSerial(std::uint64_t serial) {
  std::cout << "ombrix-pack: next client build: -DOMBRIX_MIN_SERIAL=" << serial
            << " (it refuses every older publication as current, even on first contact)\n";
}

bool ChunkingByContent(const Arguments& a) {
  const std::string chunking = a.Get("chunking", "fixed");
  if (chunking != "fixed" && chunking != "content") throw Usage("--chunking is fixed or content");
  if (chunking == "content" && !a.Get("chunk-size").empty()) {
    throw Usage("--chunk-size sets fixed chunks; --chunking content cuts programs and compressed files by it");
  }
  return chunking == "content";
}

int FrameLevel(const Arguments& a) {
  const std::string level = a.Get("frame-level", "19");
  if (level.find_first_not_of("0123456789") != std::string::npos || level.empty() || level.size() > 2 ||
      std::stoi(level) < 1 || std::stoi(level) > 22) {
    throw Usage("--frame-level must be 1 to 22");
  }
  return std::stoi(level);
}

int Package(const Arguments& a) {
  const std::string partner = a.Need("partner"), package = a.Need("package"), version = a.Need("version");
  const fs::path from = a.Need("from"), out = a.Need("out");
  CheckIdentifier("partner", partner);
  CheckIdentifier("package", package);
  CheckIdentifier("version", version);
  if (version == "current") throw Refusal("version \"current\" would replace the current-version document");
  const unsigned long long chunkSize = std::stoull(a.Get("chunk-size", "1048576"));
  if (chunkSize == 0 || chunkSize > 0xFFFFFFFFull) throw Usage("--chunk-size must be 1 to 4294967295");
  if (!fs::is_directory(from)) throw Refusal(from.string() + " is not a folder");
  if (!a.Get("whitelist").empty() && !a.Get("blacklist").empty())
    throw Usage("--whitelist and --blacklist exclude each other");
  const Signing signing = ReadSigning(a);
  const fs::path manifests = out / "manifests" / package;
  ombrix::Publication publication{package, version, 0, {}, {}, std::nullopt};
  if (signing.key) {
    publication.serial = a.Has("no-current") ? signing.serial.value_or(signing.now.time_since_epoch().count())
                                             : CurrentSerial(manifests, signing);
  }

  // Everything is checked before anything is written.
  if (IsWithin(out, from)) {
    throw Refusal("--out " + out.string() + " is inside --from " + from.string() +
                  ": each version would also publish the ones before");
  }
  const SourceFiles files = CollectSources(from, a.Has("dereference"), a.Get("sign"), chunkSize);
  const std::string run = a.Get("run");
  if (!run.empty() && std::none_of(files.begin(), files.end(), [&](const auto& f) { return f.first == run; })) {
    throw Refusal("--run \"" + run + "\" is not a file published from " + from.string() +
                  " (a regular file, named by its path below the folder)");
  }
  ombrix::PackageDocument document{package, a.Get("name", package), partner, version, run, !a.Has("inactive"), {}, {}};
  const std::string whitelist = a.Get("whitelist"), blacklist = a.Get("blacklist");
  if (!whitelist.empty() || !blacklist.empty()) {
    document.version.emplace(version, run,
                             whitelist.empty() ? ombrix::GeofencePolicy::Blacklist : ombrix::GeofencePolicy::Whitelist,
                             Codes(whitelist.empty() ? blacklist : whitelist));
  }
  const Cutting cutting{static_cast<std::uint32_t>(chunkSize), ChunkingByContent(a)};
  const fs::path content = out / partner / package / version;
  const fs::path versionManifest = manifests / (version + ".xml");
  if (!a.Has("force") && (fs::exists(fs::symlink_status(versionManifest)) || fs::exists(fs::symlink_status(content)))) {
    throw Refusal("version " + version + " of " + partner + "/" + package + " is already published in " + out.string() +
                  "; --force replaces it");
  }
  // Written beside the version's folder and moved into it with its files; gone
  // when anything is refused before.
  const fs::path packFile = content.string() + "~frames";
  std::optional<FramePack> pack;
  const std::shared_ptr<void> dropPack(nullptr, [&packFile](void*) {
    std::error_code ignored;
    fs::remove(packFile, ignored);
  });
  if (a.Has("frames")) {
    fs::create_directories(content.parent_path());
    pack.emplace(packFile, FrameLevel(a));
  }
  for (const auto& [path, source] : files) {
    CutFile cut = CutSource(path, source, cutting, pack ? &*pack : nullptr);
    document.files.push_back(std::move(cut.record));
    if (signing.key) publication.files.push_back(ombrix::SignedFile{path, std::move(cut.sha256), IsExecutable(source)});
  }
  const bool packed = pack && pack->Finish();
  const std::string xml = ombrix::WritePackageDocument(document);

  ombrix::StandardPackageManifest manifest;
  ReadBack(xml, manifest, "the package manifest would not be accepted by the service");
  const std::string signature = signing.key ? SignChecked(xml, manifest, publication, signing) : "";

  PublishContent(files, content, packed ? packFile : fs::path());
  WriteDocument(AddressedManifest(manifests, xml), xml);
  PublishManifest(versionManifest, xml, signature);
  if (!a.Has("no-current")) PublishManifest(manifests / "current.xml", xml, signature);
  std::cout << "ombrix-pack: " << partner << "/" << package << " version " << version << ": " << files.size()
            << (files.size() == 1 ? " file" : " files") << " into " << content.string();
  if (signing.key) PrintSigned(signing, publication.serial);
  std::cout << "\n";
  if (signing.key && !a.Has("no-current")) PrintMinimumSerial(publication.serial);
  WarnIfExpired(signing);
  if (run.empty()) {
    std::cerr << "ombrix-pack: warning: no --run: the updater has nothing to launch from this package (as it should "
                 "be for a skin or a data package)\n";
  }
  return 0;
}

// What the published copy of `manifest`'s version below `out` lacks: each file
// that is missing or has another size than the manifest says.
std::vector<std::string> IncompleteContent(const fs::path& out, const ombrix::PackageManifest& manifest) {
  const fs::path content = out / manifest.GetPartnerId() / manifest.GetId() / manifest.GetVersionId();
  std::vector<std::string> lacking;
  for (const auto& file : manifest.GetFiles()) {
    const fs::path published = content / ombrix::ToLocalPath(file->GetPath());
    std::error_code error;
    const std::uintmax_t size = fs::file_size(published, error);
    if (error) {
      lacking.push_back(published.string() + " is missing");
    } else if (size != file->GetSize()) {
      lacking.push_back(published.string() + " has another size than its manifest says");
    }
  }
  return lacking;
}

// Makes a version published before the current one again, from what is published
// (no source needed): its manifest as current.xml and, with --sign, a new
// signature with a new serial above the current one's, so that every client takes
// it (a copied old signature would be refused as an older publication).
int Promote(const Arguments& a) {
  const std::string package = a.Need("package"), version = a.Need("version");
  const fs::path out = a.Need("out");
  CheckIdentifier("package", package);
  CheckIdentifier("version", version);
  if (version == "current") throw Usage("--version names the version to make current");
  const Signing signing = ReadSigning(a);
  const fs::path manifests = out / "manifests" / package;
  const fs::path versionManifest = manifests / (version + ".xml");
  if (!fs::exists(versionManifest)) {
    throw Refusal("version " + version + " of " + package + " is not published in " + out.string());
  }
  const std::string xml = ReadTextFile(versionManifest);
  ombrix::StandardPackageManifest manifest;
  ReadBack(xml, manifest, (versionManifest.string() + " would not be accepted by the service").c_str());
  if (manifest.GetId() != package || manifest.GetVersionId() != version) {
    throw Refusal(versionManifest.string() + " is not version " + version + " of " + package);
  }
  const auto lacking = IncompleteContent(out, manifest);
  if (!lacking.empty()) throw Refusal("the published copy of version " + version + " is not whole: " + lacking.front());
  std::string signature;
  ombrix::Publication publication{package, version, 0, {}, {}, std::nullopt};
  if (signing.key) {
    // The chunk hashes and execute rights come from the version's own signature,
    // which must be this key's.
    try {
      publication.files =
          ombrix::ReadSignatureDocument(ReadTextFile(versionManifest.string() + ".sig"), signing.key->PublicKey())
              .files;
    } catch (const ombrix::ManifestSignatureException& e) {
      throw Refusal(versionManifest.string() + ".sig: " + e.what() + "; publish the version again from its source");
    } catch (const Refusal&) {
      throw Refusal("version " + version + " was published unsigned; publish it again from its source with --sign");
    }
    publication.serial = CurrentSerial(manifests, signing);
    signature = SignChecked(xml, manifest, publication, signing);
  } else if (fs::exists(manifests / "current.xml.sig")) {
    throw Refusal("the current version of " + package + " is signed: promote with --sign");
  }
  WriteDocument(AddressedManifest(manifests, xml), xml);
  PublishManifest(manifests / "current.xml", xml, signature);
  std::cout << "ombrix-pack: " << package << " version " << version << " is current";
  if (signing.key) PrintSigned(signing, publication.serial);
  std::cout << "\n";
  if (signing.key) PrintMinimumSerial(publication.serial);
  WarnIfExpired(signing);
  return 0;
}

// The public key of a key file: a .pub, or a private key's public half.
ombrix::Ed25519PublicKey PublicKeyOf(const std::string& path) {
  const std::string text = ReadTextFile(path);
  try {
    return ombrix::Ed25519PublicKey::FromText(text);
  } catch (const ombrix::KeyFormatException&) {
    try {
      return ombrix::Ed25519PrivateKey::FromPem(text).PublicKey();
    } catch (const ombrix::KeyFormatException& e) {
      throw Refusal(path + ": " + e.what());
    }
  }
}

// What a client gets as the current version of a package, and every reason it
// would not: exit status 0 when a client with the key takes it, 1 otherwise.
int Status(const Arguments& a) {
  const std::string package = a.Need("package");
  const fs::path out = a.Need("out");
  CheckIdentifier("package", package);
  const fs::path manifests = out / "manifests" / package;
  const fs::path current = manifests / "current.xml";
  if (!fs::exists(current)) throw Refusal("no current version of " + package + " in " + out.string());
  const std::string xml = ReadTextFile(current);
  ombrix::StandardPackageManifest manifest;
  ReadBack(xml, manifest, (current.string() + " would not be accepted by the service").c_str());
  std::vector<std::string> problems;

  std::uint64_t bytes = 0, chunks = 0;
  const std::string partner = manifest.GetPartnerId(), version = manifest.GetVersionId();
  for (const auto& file : manifest.GetFiles()) {
    bytes += file->GetSize();
    chunks += file->GetChunkCount();
  }
  for (const std::string& lacking : IncompleteContent(out, manifest)) problems.push_back("content file " + lacking);
  std::cout << package << ": current version " << version << " of partner " << partner << ", "
            << manifest.GetFiles().size() << (manifest.GetFiles().size() == 1 ? " file, " : " files, ") << chunks
            << " chunks, " << bytes << " bytes" << (manifest.IsActive() ? "" : ", switched off (--inactive)") << "\n";

  const fs::path sig = current.string() + ".sig";
  if (!fs::exists(sig)) {
    std::cout << "signature: none (a client with a trust key refuses this version)\n";
  } else if (a.Get("key").empty()) {
    std::cout << "signature: present, not checked (--key names the public key that checks it)\n";
  } else {
    try {
      const auto at = std::chrono::system_clock::now();
      const ombrix::ManifestTrust trust(PublicKeyOf(a.Get("key")), "", nullptr, [at] { return at; });
      const ombrix::Publication publication = trust.Open(xml, ReadTextFile(sig));
      trust.Accept(publication, package, manifest);
      std::cout << "signature: serial " << publication.serial << ", "
                << (publication.expires ? "expires " + ombrix::FormatUtcTime(*publication.expires) : "never expires")
                << ", checked with " << a.Get("key") << "\n";
    } catch (const ombrix::ManifestSignatureException& e) {
      problems.push_back(std::string("a client with this key refuses it: ") + e.what());
    }
  }
  if (!fs::exists(AddressedManifest(manifests, xml))) {
    problems.push_back("no copy at " + AddressedManifest(manifests, xml).string() +
                       " (a client that finds a manifest and signature of two releases needs it)");
  }
  ombrix::StandardNodeListManifest nodes;
  const fs::path nodeList = out / "nodes" / (partner + ".xml");
  if (!fs::exists(nodeList)) {
    problems.push_back("no node list " + nodeList.string() + " (ombrix-pack nodes writes it)");
  } else {
    ReadBack(ReadTextFile(nodeList), nodes, (nodeList.string() + " would not be accepted by the service").c_str());
  }
  std::cout << "clients fetch: /manifests/" << package << "/current.xml and its .sig (short-lived in a cache), "
            << "/manifests/" << package << "/sha256/" << ombrix::HexText(ombrix::Sha256Of(xml))
            << ".xml when the two disagree, /nodes/" << partner << ".xml (" << nodes.GetNodes().size()
            << " nodes), then byte ranges of /" << partner << "/" << package << "/" << version << "/<path>\n";
  std::vector<std::string> versions;
  for (const auto& entry : fs::directory_iterator(manifests)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() > 4 && name.ends_with(".xml") && name != "current.xml") {
      versions.push_back(name.substr(0, name.size() - 4));
    }
  }
  std::sort(versions.begin(), versions.end());
  std::cout << "published versions (ombrix-pack promote makes one current):";
  for (const std::string& v : versions) std::cout << " " << v;
  std::cout << "\n";
  for (const std::string& problem : problems) std::cout << "problem: " << problem << "\n";
  return problems.empty() ? 0 : 1;
}

// Writes `text` as the new file `name` in the folder open as `folder`, with
// exactly `mode` whatever the umask; false when it cannot (an existing name
// included: a key is never replaced). A file half written is removed.
bool WriteNewFile(int folder, const std::string& name, const std::string& text, mode_t mode) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::fchmod(fd, mode) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) {
    ::unlinkat(folder, name.c_str(), 0);
    return false;
  }
  return true;
}

// A published version read back: its manifest's bytes and record.
struct Published {
  std::string xml;
  ombrix::StandardPackageManifest manifest;
  fs::path content;  // its files' folder
};

Published ReadPublished(const fs::path& out, const std::string& package, const std::string& version) {
  const fs::path path = out / "manifests" / package / (version + ".xml");
  if (!fs::exists(path))
    throw Refusal("version " + version + " of " + package + " is not published in " + out.string());
  Published published;
  published.xml = ReadTextFile(path);
  ReadBack(published.xml, published.manifest, (path.string() + " would not be accepted by the service").c_str());
  if (published.manifest.GetId() != package || published.manifest.GetVersionId() != version) {
    throw Refusal(path.string() + " is not version " + version + " of " + package);
  }
  published.content = out / published.manifest.GetPartnerId() / package / version;
  const auto lacking = IncompleteContent(out, published.manifest);
  if (!lacking.empty()) throw Refusal("the published copy of version " + version + " is not whole: " + lacking.front());
  return published;
}

// How far around the place a changed chunk had in the earlier file its delta
// looks for matching bytes: 16 times the chunk, 1 MiB to 4 MiB, in whole chunks
// of the earlier file. A rebuilt program keeps its parts in order, so the bytes
// a chunk was made from lie near the same share of the earlier file; a small
// chunk (cut by content) needs a smaller window, which also costs the publisher
// and the client less.
std::uint64_t DeltaWindow(std::uint64_t chunkLength) {
  return std::clamp<std::uint64_t>(chunkLength * 16, 1ull << 20, 4ull << 20);
}

// The earlier file's chunks [first, last] around the share of the new file that
// chunk [begin, end) of a file of `size` bytes takes.
std::pair<std::uint64_t, std::uint64_t> PrefixChunks(const ombrix::FileManifest& from, std::uint64_t begin,
                                                     std::uint64_t end, std::uint64_t size) {
  const std::uint64_t window = DeltaWindow(end - begin);
  const double share = (static_cast<double>(begin) + static_cast<double>(end)) / 2 / static_cast<double>(size);
  const auto center = static_cast<std::uint64_t>(share * static_cast<double>(from.GetSize()));
  const std::uint64_t low = center > window / 2 ? center - window / 2 : 0;
  const std::uint64_t high = std::min(from.GetSize() - 1, low + window - 1);
  std::uint64_t first = 0, last = from.GetChunkCount() - 1;
  for (std::uint64_t i = 0; i < from.GetChunkCount(); ++i) {
    if (from.GetChunkLast(i) < low) first = i + 1;
    if (from.GetChunkFirst(i) <= high) last = i;
  }
  return {first, last};
}

// The earlier file a new file's deltas are made against: the one at the same path,
// else the one in the same folder whose name starts with the longest run of the
// same characters, at least 4 (a library whose name carries its version:
// libx.so.1.2 from libx.so.1.1). Null when there is none.
const ombrix::FileManifest* Counterpart(const std::string& local,
                                        const std::map<std::string, const ombrix::FileManifest*>& fromFiles) {
  if (const auto same = fromFiles.find(local); same != fromFiles.end()) return same->second;
  const std::size_t slash = local.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : local.substr(0, slash + 1);
  const ombrix::FileManifest* best = nullptr;
  std::size_t bestShared = 3;
  for (auto it = fromFiles.lower_bound(folder); it != fromFiles.end() && it->first.rfind(folder, 0) == 0; ++it) {
    if (it->first.find('/', folder.size()) != std::string::npos) continue;  // in a folder below
    const auto [mine, theirs] =
        std::mismatch(local.begin() + static_cast<std::ptrdiff_t>(folder.size()), local.end(),
                      it->first.begin() + static_cast<std::ptrdiff_t>(folder.size()), it->first.end());
    const auto shared = static_cast<std::size_t>(mine - local.begin()) - folder.size();
    if (shared > bestShared) {
      bestShared = shared;
      best = it->second;
    }
  }
  return best;
}

// Makes, for every chunk of version --version that version --from lacks, a zstd
// frame against a range of the earlier version's file of the same path (or name,
// Counterpart), and
// publishes those smaller than the chunk's frame (or bytes) with their signed
// index.
int Delta(const Arguments& a) {
  const std::string package = a.Need("package"), version = a.Need("version");
  const fs::path out = a.Need("out");
  CheckIdentifier("package", package);
  CheckIdentifier("version", version);
  const int level = FrameLevel(a);
  const Signing signing = ReadSigning(a);
  std::vector<std::string> froms;
  std::stringstream list(a.Need("from"));
  for (std::string from; std::getline(list, from, ',');) {
    CheckIdentifier("from", from);
    if (from == version) throw Usage("--from names versions other than --version");
    froms.push_back(from);
  }
  const Published to = ReadPublished(out, package, version);
  const fs::path manifestPath = out / "manifests" / package / (version + ".xml");
  if (fs::exists(manifestPath.string() + ".sig") && !signing.key) {
    throw Refusal("version " + version + " is signed: clients take only signed deltas of it; give --sign");
  }
  for (const std::string& fromVersion : froms) {
    const Published from = ReadPublished(out, package, fromVersion);
    std::map<std::string, const ombrix::FileManifest*> fromFiles;
    for (const auto& file : from.manifest.GetFiles())
      fromFiles.emplace(ombrix::ToLocalPath(file->GetPath()), file.get());
    // What the earlier version holds: a client copies those chunks from its disk.
    std::set<std::pair<std::uint32_t, std::uint64_t>> held;
    for (const auto& file : from.manifest.GetFiles()) {
      for (std::uint64_t i = 0; i < file->GetChunkCount(); ++i) {
        held.emplace(file->GetChecksums()[i], file->GetChunkLast(i) - file->GetChunkFirst(i) + 1);
      }
    }
    ombrix::DeltaIndex index{package, version, fromVersion, ombrix::Sha256Of(to.xml), ombrix::Sha256Of(from.xml), {}};
    const fs::path packPath = to.content / ombrix::DeltaPackPath(fromVersion);
    const fs::path indexPath = to.content / ombrix::DeltaIndexPath(fromVersion);
    std::ofstream pack(packPath.string() + ".tmp", std::ios::binary | std::ios::trunc);
    std::uint64_t packed = 0, replaced = 0;
    for (const auto& file : to.manifest.GetFiles()) {
      const std::string local = ombrix::ToLocalPath(file->GetPath());
      const ombrix::FileManifest* const old = Counterpart(local, fromFiles);
      if (old == nullptr || old->GetChunkCount() == 0) continue;
      std::vector<std::uint64_t> lacking;
      for (std::uint64_t i = 0; i < file->GetChunkCount(); ++i) {
        if (held.count({file->GetChecksums()[i], file->GetChunkLast(i) - file->GetChunkFirst(i) + 1}) == 0) {
          lacking.push_back(i);
        }
      }
      if (lacking.empty()) continue;
      const MappedSource now(to.content / local);
      const MappedSource before(from.content / ombrix::ToLocalPath(old->GetPath()));
      std::vector<std::string> deltas(lacking.size());
      std::vector<std::pair<std::uint64_t, std::uint64_t>> prefixes(lacking.size());
      OnEveryCore(lacking.size(), [&](std::size_t at) {
        const std::uint64_t i = lacking[at];
        prefixes[at] = PrefixChunks(*old, file->GetChunkFirst(i), file->GetChunkLast(i) + 1, file->GetSize());
        const std::string_view prefix =
            before.Bytes(old->GetChunkFirst(prefixes[at].first), old->GetChunkLast(prefixes[at].second) + 1);
        deltas[at] = ombrix::CompressFrame(now.Bytes(file->GetChunkFirst(i), file->GetChunkLast(i) + 1), level, prefix);
      });
      for (std::size_t at = 0; at < lacking.size(); ++at) {
        const std::uint64_t i = lacking[at];
        const auto frame = file->FrameOf(i);
        const std::uint64_t otherwise = frame ? frame->size : file->GetChunkLast(i) - file->GetChunkFirst(i) + 1;
        if (deltas[at].size() >= otherwise) continue;
        index.chunks.push_back({file->GetPath(),
                                i,
                                {packed, static_cast<std::uint32_t>(deltas[at].size())},
                                old->GetPath(),
                                prefixes[at].first,
                                prefixes[at].second});
        pack.write(deltas[at].data(), static_cast<std::streamsize>(deltas[at].size()));
        packed += deltas[at].size();
        replaced += otherwise;
      }
    }
    if (!pack.flush()) throw std::runtime_error("cannot write " + packPath.string());
    pack.close();
    // The pack first: an index never names bytes its pack lacks.
    fs::rename(packPath.string() + ".tmp", packPath);
    WriteDocument(indexPath, ombrix::WriteDeltaIndex(index, signing.key ? &*signing.key : nullptr));
    std::cout << "ombrix-pack: " << to.manifest.GetPartnerId() << "/" << package << " version " << version << " from "
              << fromVersion << ": " << index.chunks.size() << " deltas, " << packed << " bytes in place of "
              << replaced << ", into " << packPath.string() << "\n";
  }
  return 0;
}

int Keygen(const Arguments& a) {
  fs::path out = fs::path(a.Need("out")).lexically_normal();
  if (out.filename().empty() && out.has_parent_path()) out = out.parent_path();  // "keys/"
  const std::string name = a.Get("name", "ombrix-signing");
  CheckIdentifier("name", name);
  // The keys' folder is the user's alone: made 0700, or, when it exists, a real
  // folder of the user's that nobody else may write (who could would swap the
  // key a publisher signs with, or the public key a build takes).
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  const bool made = ::mkdir(out.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) throw Refusal("cannot make " + out.string() + ": " + std::strerror(errno));
  const ombrix::file::posix::FileDescriptor opened(
      ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int folder = opened.get();
  struct stat info {};
  if (folder < 0 || ::fstat(folder, &info) != 0) {
    throw Refusal(out.string() + " is not a folder (a symbolic link is not followed)");
  }
  if (made) ::fchmod(folder, 0700);
  if (const auto problem = ombrix::file::posix::PrivateFolderProblem(out.string(), info);
      !made && !problem.why.empty()) {
    throw Refusal(out.string() + " " + problem.why +
                  (problem.fix.empty() ? "; choose a folder of your own" : "; to fix it, run: " + problem.fix));
  }
  const std::string privateName = name + ".key", publicName = name + ".pub";
  for (const std::string& file : {privateName, publicName}) {
    struct stat existing {};
    if (::fstatat(folder, file.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      throw Refusal((out / file).string() + " exists; a key is never replaced");
    }
  }
  const auto key = ombrix::Ed25519PrivateKey::Generate();
  // The secret is never readable by others, not even briefly; the public key is
  // for everyone, whatever the umask.
  if (!WriteNewFile(folder, privateName, key.Pem(), 0600)) {
    throw std::runtime_error("cannot write " + (out / privateName).string());
  }
  if (!WriteNewFile(folder, publicName, key.PublicKey().Pem(), 0644) || ::fsync(folder) != 0) {
    ::unlinkat(folder, privateName.c_str(), 0);
    throw std::runtime_error("cannot write " + (out / publicName).string());
  }
  std::cout << "ombrix-pack: private key " << (out / privateName).string() << " (keep it secret), public key "
            << (out / publicName).string() << "\n"
            << "OMBRIX_TRUST_KEY=" << key.PublicKey().Base64() << "\n";
  return 0;
}

int Nodes(const Arguments& a) {
  const std::string partner = a.Need("partner");
  const fs::path out = a.Need("out");
  CheckIdentifier("partner", partner);
  if (a.positional.empty()) throw Usage("name at least one NODE");
  std::vector<ombrix::NodeListEntry> nodes;
  for (const std::string& given : a.positional) {
    const std::size_t equals = given.rfind('=');
    std::string node = given.substr(0, equals);
    const std::string weight = equals == std::string::npos ? "1" : given.substr(equals + 1);
    if (weight.empty() || weight.find_first_not_of("0123456789") != std::string::npos || weight.size() > 9) {
      throw Refusal("weight of \"" + given + "\" is not a number");
    }
    for (const char* scheme : {"http://", "https://"}) {
      if (node.rfind(scheme, 0) == 0) node = node.substr(std::strlen(scheme));
    }
    const std::size_t slash = node.find('/');
    const std::string host = node.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : node.substr(slash);
    try {
      ombrix::CheckAuthority(host);
    } catch (const std::invalid_argument& e) {
      // Not echoed: a host with user information may hold a password.
      throw Refusal("node " + std::to_string(nodes.size() + 1) + " " + e.what() + " (NODE is host[:port][/path/])");
    }
    // At most nine digits: the weight fits in 32 bits.
    nodes.push_back(
        {"n" + std::to_string(nodes.size() + 1), host, path, static_cast<std::uint32_t>(std::stoul(weight))});
  }
  const std::string xml = ombrix::WriteNodeListDocument(nodes);
  ombrix::StandardNodeListManifest nodeList;
  ReadBack(xml, nodeList, "the node list would not be accepted by the service (every weight 0?)");
  WriteDocument(out / "nodes" / (partner + ".xml"), xml);
  std::cout << "ombrix-pack: " << nodes.size() << " nodes for " << partner << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (ombrix::IsSecureExecution()) {
    std::cerr << ombrix::SecureExecutionRefusal("ombrix-pack") << "\n";
    return kUsageError;
  }
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    (argc < 2 ? std::cerr : std::cout) << kUsage;
    return argc < 2 ? kUsageError : 0;
  }
  if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
    std::cout << "ombrix-pack " << ombrix::kPlatformVersion << "\n";
    return 0;
  }
  try {
    const std::string command = argv[1];
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--help") == 0) {
        std::cout << kUsage;
        return 0;
      }
    }
    if (command == "package") {
      return Package(Parse(argc, argv,
                           {"partner", "package", "version", "from", "out", "name", "run", "chunk-size", "whitelist",
                            "blacklist", "sign", "serial", "expires", "chunking", "frame-level"},
                           {"inactive", "no-current", "force", "dereference", "no-expiry", "frames"}));
    }
    if (command == "promote") {
      return Promote(
          Parse(argc, argv, {"package", "version", "out", "sign", "serial", "expires"}, {"force", "no-expiry"}));
    }
    if (command == "status") return Status(Parse(argc, argv, {"package", "out", "key"}, {}));
    if (command == "nodes") return Nodes(Parse(argc, argv, {"partner", "out"}, {}));
    if (command == "keygen") return Keygen(Parse(argc, argv, {"out", "name"}, {}));
    if (command == "delta") {
      return Delta(Parse(argc, argv, {"package", "version", "from", "out", "sign", "frame-level"}, {}));
    }
    throw Usage("unknown command \"" + command + "\" (package, promote, status, nodes, keygen or delta)");
  } catch (const Usage& e) {
    std::cerr << "ombrix-pack: " << e.what() << " (see ombrix-pack --help)\n";
    return kUsageError;
  } catch (const Refusal& e) {
    std::cerr << "ombrix-pack: refused: " << e.what() << "; nothing was written\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "ombrix-pack: " << e.what() << "\n";
    return 1;
  }
}

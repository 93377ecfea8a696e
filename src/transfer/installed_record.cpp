/*
 * Turns installed records and cached documents into a line-based text and back, and seals each
 * text with a final SHA-256 line so that a torn or edited copy reads as nothing. A writer emits a
 * header line, a one-line JSON of the plain fields, length-prefixed documents, then for records
 * one space-separated line per file and per commit step, and Sealed appends the digest. A reader
 * first checks and strips the seal with Unsealed, then walks the body with a Cursor. Every parse
 * helper answers nothing or false on the first unexpected token, so a read either yields a whole
 * value or fails.
 */
#include "transfer/installed_record.h"

#include <algorithm>

#include <boost/property_tree/ptree.hpp>
#include <charconv>
#include <cstdio>

#include "transfer/transfer_manifest.h"

namespace ombrix {

namespace {

// Each format has its own header line, so a cached document never reads as an installed record,
// nor the reverse.
constexpr std::string_view kHeader = "ombrix-installed 1\n";
constexpr std::string_view kDocumentHeader = "ombrix-document 1\n";
// Unsealed looks for the last "end ", which is always the seal because Sealed writes it last; an
// "end " inside a document's bytes lies before it.
constexpr std::string_view kEnd = "end ";

// Closes `text` with the line that seals it: its SHA-256.
std::string Sealed(std::string text) {
  // The digest covers everything before the seal line, header included, which is the same span
  // Unsealed hashes again.
  text += std::string(kEnd) + HexText(Sha256Of(text)) + "\n";
  return text;
}

// What `header` and the seal enclose, when `text` is whole and unchanged.
std::optional<std::string_view> Unsealed(std::string_view text, std::string_view header) {
  // The digest line closes the text: anything torn off or changed fails it.
  const std::size_t endLine = text.rfind(kEnd);
  // For an empty text rfind fails first, so text.back() is not reached; a text without its final
  // newline counts as torn.
  if (endLine == std::string_view::npos || text.substr(0, header.size()) != header || text.back() != '\n') {
    return std::nullopt;
  }
  // The digest is what lies between "end " and the last newline: with 64 hex digits, the length
  // size - 1 - endLine - 4 comes to 64.
  const auto digest = ParseSha256Hex(text.substr(endLine + kEnd.size(), text.size() - 1 - endLine - kEnd.size()));
  const std::string_view body = text.substr(0, endLine);
  if (!digest || *digest != Sha256Of(body)) return std::nullopt;
  // The header goes, the JSON line and everything after it stay, and the Cursor reads that.
  return body.substr(header.size());
}

// Lowercase, high nibble first: the byte 0x2f becomes "2f". Paths go through this, so a space or
// newline in a name cannot split a line.
std::string HexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    hex.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
  }
  return hex;
}

// The inverse of HexOf: an odd length or a pair such as "2g" answers nothing.
std::optional<std::string> BytesOfHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// A cursor over the record's text; each Take answers false on anything unexpected.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text(text) {}

  bool TakeLine(std::string_view& line) {
    const std::size_t newline = text.find('\n', at);
    // A last fragment without its newline is not taken as a line.
    if (newline == std::string_view::npos) return false;
    line = text.substr(at, newline - at);
    at = newline + 1;
    return true;
  }
  // "<name> <length>\n<bytes>\n".
  bool TakeDocument(std::string_view name, std::string& out) {
    std::string_view line;
    std::uint64_t length = 0;
    // The length is checked against what remains before text[at + length] is read: for "manifest
    // 3\nabc\n", 3 fits, the byte after "abc" is the newline, and at moves on by 4. Because bytes
    // are taken by count, a document may hold newlines.
    if (!TakeLine(line) || line.substr(0, name.size() + 1) != std::string(name) + " " ||
        !Number(line.substr(name.size() + 1), length) || length > text.size() - at || text.size() - at - length < 1 ||
        text[at + length] != '\n') {
      return false;
    }
    out.assign(text.substr(at, length));
    at += length + 1;
    return true;
  }
  std::size_t Position() const { return at; }

  template <class Integer>
  static bool Number(std::string_view digits, Integer& value) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole of `digits` must be the number: "12a" and "" fail. For a signed type such as
    // stampedAtNs a leading "-" is read; a "+" or a space never is.
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
  }

 private:
  std::string_view text;
  std::size_t at = 0;
};

// Splits at each single space and keeps empty words: "a  b" gives three words and an empty line
// gives one, so the exact word counts the callers demand also refuse doubled or trailing spaces.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t space = line.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// "<8 hex digits>..." for each checksum, "-" for none.
std::string ChecksumsHex(const std::vector<std::uint32_t>& checksums) {
  std::string hex;
  char digits[9];
  for (const std::uint32_t checksum : checksums) {
    // The ninth byte of `digits` holds the terminator; 0x1a2b becomes "00001a2b", so a reader can
    // cut the text every 8 digits.
    std::snprintf(digits, sizeof digits, "%08x", checksum);
    hex += digits;
  }
  return hex.empty() ? "-" : hex;
}

std::string DigestsHex(const std::vector<Sha256Digest>& digests) {
  std::string hex;
  for (const Sha256Digest& digest : digests) hex += HexText(digest);
  return hex.empty() ? "-" : hex;
}

bool ReadChecksums(std::string_view hex, std::vector<std::uint32_t>& checksums) {
  if (hex == "-") return true;
  // A length that is not a multiple of 8 or a bad digit answers false; values read before it stay
  // appended, but ReadFileLine then drops the whole file.
  if (hex.size() % 8 != 0) return false;
  for (std::size_t at = 0; at < hex.size(); at += 8) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(hex.data() + at, hex.data() + at + 8, value, 16);
    if (error != std::errc() || end != hex.data() + at + 8) return false;
    checksums.push_back(value);
  }
  return true;
}

bool ReadDigests(std::string_view hex, std::vector<Sha256Digest>& digests) {
  if (hex == "-") return true;
  // Each digest takes 64 hex digits, so "-" or a multiple of 64 is the only accepted length.
  if (hex.size() % 64 != 0) return false;
  for (std::size_t at = 0; at < hex.size(); at += 64) {
    const auto digest = ParseSha256Hex(hex.substr(at, 64));
    if (!digest) return false;
    digests.push_back(*digest);
  }
  return true;
}

// "x" for executable, "-" for not, "?" for no right; ReadRight maps them back and leaves `right`
// unset for "?".
std::string RightText(const std::optional<bool>& right) { return right ? (*right ? "x" : "-") : "?"; }

bool ReadRight(std::string_view text, std::optional<bool>& right) {
  if (text == "x" || text == "-") {
    right = text == "x";
  } else if (text != "?") {
    return false;
  }
  return true;
}

// "file DEVICE INODE SIZE MTIME CTIME PATH-HEX CHUNK-SIZE CHECKSUMS DIGESTS RIGHT [LENGTHS]",
// RIGHT "x" (executable), "-" (not) or "?" (no signed right); LENGTHS, for a file
// cut into chunks of several lengths, every chunk's length separated by ",".
std::optional<InstalledFile> ReadFileLine(std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  // Eleven words without LENGTHS, twelve with; a path that decodes to nothing is refused as surely
  // as a bad number.
  if ((words.size() != 11 && words.size() != 12) || words[0] != "file") return std::nullopt;
  InstalledFile file;
  if (!ReadRight(words[10], file.executable)) return std::nullopt;
  file::FileStamp& stamp = file.stamp;
  auto path = BytesOfHex(words[6]);
  if (!Cursor::Number(words[1], stamp.device) || !Cursor::Number(words[2], stamp.inode) ||
      !Cursor::Number(words[3], stamp.size) || !Cursor::Number(words[4], stamp.mtimeNs) ||
      !Cursor::Number(words[5], stamp.ctimeNs) || !path || path->empty() || !Cursor::Number(words[7], file.chunkSize) ||
      !ReadChecksums(words[8], file.checksums) || !ReadDigests(words[9], file.chunkSha256)) {
    return std::nullopt;
  }
  if (words.size() == 12) {
    std::string lengths(words[11]);
    // The writer joined the lengths with commas to keep them one word; spaces again give the form
    // ParseChunkLengths reads, along with the file's size and chunk size.
    std::replace(lengths.begin(), lengths.end(), ',', ' ');
    auto ends = ParseChunkLengths(lengths, stamp.size, file.chunkSize);
    if (!ends) return std::nullopt;
    file.chunkEnds = std::move(*ends);
  }
  file.path = std::move(*path);
  return file;
}

// "step remove PATH-HEX", "step replace PATH-HEX RIGHT",
// "step patch PATH-HEX RIGHT SIZE FIRST-LAST,FIRST-LAST..." ("-" for no range).
std::string StepLine(const CommitStep& step) {
  std::string line = "step ";
  switch (step.kind) {
    case CommitStep::Kind::Remove:
      return line + "remove " + HexOf(step.path) + "\n";
    case CommitStep::Kind::Replace:
      return line + "replace " + HexOf(step.path) + " " + RightText(step.executable) + "\n";
    case CommitStep::Kind::Patch:
      break;
  }
  // A patch of a 10-byte executable with ranges (0,4) and (7,9) becomes "step patch <hex> x 10
  // 0-4,7-9".
  line += "patch " + HexOf(step.path) + " " + RightText(step.executable) + " " + std::to_string(step.size) + " ";
  std::string ranges;
  for (const auto& [first, last] : step.ranges) {
    ranges += (ranges.empty() ? "" : ",") + std::to_string(first) + "-" + std::to_string(last);
  }
  return line + (ranges.empty() ? "-" : ranges) + "\n";
}

std::optional<CommitStep> ReadStepLine(std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  if (words.size() < 3 || words[0] != "step") return std::nullopt;
  CommitStep step;
  auto path = BytesOfHex(words[2]);
  if (!path || path->empty()) return std::nullopt;
  step.path = std::move(*path);
  // A remove takes exactly three words and keeps the default Remove kind; a replace takes four and
  // a patch six, and any other verb or count fails.
  if (words[1] == "remove" && words.size() == 3) return step;
  if (words.size() < 4 || !ReadRight(words[3], step.executable)) return std::nullopt;
  if (words[1] == "replace" && words.size() == 4) {
    step.kind = CommitStep::Kind::Replace;
    return step;
  }
  if (words[1] != "patch" || words.size() != 6 || !Cursor::Number(words[4], step.size)) return std::nullopt;
  step.kind = CommitStep::Kind::Patch;
  if (words[5] == "-") return step;
  std::string_view ranges = words[5];
  while (!ranges.empty()) {
    const std::size_t comma = std::min(ranges.find(','), ranges.size());
    const std::string_view range = ranges.substr(0, comma);
    const std::size_t dash = range.find('-');
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // Each range must be ordered and lie inside the new size: with size 10, "7-9" passes while
    // "5-10" or "4-2" fails, as does an empty piece between commas.
    if (dash == std::string_view::npos || !Cursor::Number(range.substr(0, dash), first) ||
        !Cursor::Number(range.substr(dash + 1), last) || last < first || last >= step.size) {
      return std::nullopt;
    }
    step.ranges.emplace_back(first, last);
    // The clamp lets the last range, with no comma after it, empty the view and end the loop.
    ranges.remove_prefix(std::min(comma + 1, ranges.size()));
  }
  return step;
}

}  // namespace

std::string WriteInstalledRecord(const InstalledRecord& record) {
  boost::property_tree::ptree fields;
  fields.put("destPath", record.destPath);
  fields.put("partnerId", record.partnerId);
  fields.put("packageId", record.packageId);
  fields.put("versionId", record.versionId);
  fields.put("stampedAtNs", std::to_string(record.stampedAtNs));
  std::string text(kHeader);
  text += WriteRecordJson(fields);  // one line, newline included
  // Documents are written by byte count, not escaped, and each is followed by the newline
  // TakeDocument checks.
  text += "manifest " + std::to_string(record.manifest.size()) + "\n" + record.manifest + "\n";
  text += "signature " + std::to_string(record.signature.size()) + "\n" + record.signature + "\n";
  for (const InstalledFile& file : record.files) {
    const file::FileStamp& stamp = file.stamp;
    text += "file " + std::to_string(stamp.device) + " " + std::to_string(stamp.inode) + " " +
            std::to_string(stamp.size) + " " + std::to_string(stamp.mtimeNs) + " " + std::to_string(stamp.ctimeNs) +
            " " + HexOf(file.path) + " " + std::to_string(file.chunkSize) + " " + ChecksumsHex(file.checksums) + " " +
            DigestsHex(file.chunkSha256) + " " + RightText(file.executable);
    // A file with chunks of one size writes no twelfth word, which is the eleven-word form
    // ReadFileLine expects.
    if (!file.chunkEnds.empty()) {
      std::string lengths = ChunkLengthsText(file.chunkEnds);
      std::replace(lengths.begin(), lengths.end(), ' ', ',');
      text += " " + lengths;
    }
    text += "\n";
  }
  // Steps follow every file line, the order ReadInstalledRecord insists on.
  for (const CommitStep& step : record.pending) text += StepLine(step);
  return Sealed(std::move(text));
}

std::optional<InstalledRecord> ReadInstalledRecord(std::string_view text) {
  const auto body = Unsealed(text, kHeader);
  if (!body) return std::nullopt;
  Cursor cursor(*body);
  std::string_view line;
  if (!cursor.TakeLine(line)) return std::nullopt;
  const auto fields = ReadRecordJson(line);
  if (!fields) return std::nullopt;
  InstalledRecord record;
  // A missing key reads as empty; for stampedAtNs that fails Number, so a record without its stamp
  // time is refused.
  const auto field = [&fields](const char* key) { return fields->get<std::string>(key, ""); };
  record.destPath = field("destPath");
  record.partnerId = field("partnerId");
  record.packageId = field("packageId");
  record.versionId = field("versionId");
  // Only an absolute destination is accepted, and the manifest must come before the signature.
  if (record.destPath.empty() || record.destPath.front() != '/' ||
      !Cursor::Number(field("stampedAtNs"), record.stampedAtNs) || !cursor.TakeDocument("manifest", record.manifest) ||
      !cursor.TakeDocument("signature", record.signature)) {
    return std::nullopt;
  }
  // File and step lines repeat until the body is used up; a record with no files is accepted.
  while (cursor.Position() < body->size()) {
    if (!cursor.TakeLine(line)) return std::nullopt;
    if (line.substr(0, 5) == "step ") {
      auto step = ReadStepLine(line);
      if (!step) return std::nullopt;
      record.pending.push_back(std::move(*step));
      continue;
    }
    auto file = ReadFileLine(line);
    // Once a step has been read, a file line fails the whole record.
    if (!file || !record.pending.empty()) return std::nullopt;  // steps come last
    record.files.push_back(std::move(*file));
  }
  return record;
}

std::string WriteCachedDocument(const CachedDocument& document) {
  boost::property_tree::ptree fields;
  fields.put("url", document.url);
  fields.put("etag", document.validators.etag);
  fields.put("lastModified", document.validators.lastModified);
  std::string text(kDocumentHeader);
  text += WriteRecordJson(fields);
  text += "document " + std::to_string(document.bytes.size()) + "\n" + document.bytes + "\n";
  return Sealed(std::move(text));
}

std::optional<CachedDocument> ReadCachedDocument(std::string_view text) {
  const auto body = Unsealed(text, kDocumentHeader);
  if (!body) return std::nullopt;
  Cursor cursor(*body);
  std::string_view line;
  if (!cursor.TakeLine(line)) return std::nullopt;
  const auto fields = ReadRecordJson(line);
  CachedDocument document;
  // Nothing may follow the document, unlike a record, whose file lines follow its documents.
  if (!fields || !cursor.TakeDocument("document", document.bytes) || cursor.Position() != body->size()) {
    return std::nullopt;
  }
  document.url = fields->get<std::string>("url", "");
  // An absent etag or lastModified reads as empty.
  document.validators = {fields->get<std::string>("etag", ""), fields->get<std::string>("lastModified", "")};
  return document;
}

}  // namespace ombrix

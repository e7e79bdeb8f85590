/*
 * Writes and reads partials, a line-based text record of one run over a shard of files, so that
 * --merge can combine shards. A partial is a magic-and-version line and header records in a fixed
 * order. Then come file, unread and scan-failure records, in one-count mode the shard's chars,
 * totals, head and tail, and an 'end' record with the file count; fields are tab-separated and
 * carry the tsv escapes. PartialWriter emits records as a RowWriter while the run goes.
 * readPartials walks a source that may hold several partials, using LineSource to split lines and
 * PartialReader to check each record, and turns any failure into one message.
 */
#include "cli/Partial.h"

#include "common/BuildConfig.h"
#include "components/FileSystem.h"
#include "counting/RunRows.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>

namespace tallyfold::cli {

namespace {

// Indexed by int(TextEncoding): the writer turns an encoding into its name here, and the reader
// turns a name back into TextEncoding(k) by its index, so the order must follow the enum's.
const char* const kEncodingNames[] = {"1252", "utf-8", "auto"}; // TextEncoding's order

void appendNumber(std::string& out, std::uint64_t n)
{
    // 24 bytes hold any 64-bit count (at most 20 digits), so to_chars cannot run out of room and
    // its error code can be ignored.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

bool parseNumber(std::string_view text, std::uint64_t& n)
{
    const char* end = text.data() + text.size();
    // Accepts only decimal digits spanning the whole text: "12x" stops at 'x' and fails, a sign or
    // space fails, and a value past 2^64-1 fails with result_out_of_range.
    const auto [ptr, ec] = std::from_chars(text.data(), end, n);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Lowercase only: 'A' to 'F' give -1, so an escape such as \x4A is refused.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::vector<std::string_view> splitTabs(std::string_view line)
{
    // Always at least one field: an empty line gives one empty field, and "a\tb\t" gives "a", "b"
    // and an empty last field, so a record always has its kind at index 0.
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// The lines of one source, each without its LF; the last must end in one.
class LineSource
{
public:
    explicit LineSource(InputFile file) : m_file(std::move(file)) {}
    // False at the end; throws FsError, or std::runtime_error for a last line without its LF or
    // one longer than longest (endless input that is no partial).
    bool next(std::string& line, std::size_t longest = std::size_t(1) << 28)
    {
        for (;;) {
            // Only the bytes not yet looked at: a long line is read in many blocks.
            const std::size_t lf = m_buffer.find('\n', std::max(m_from, m_seen));
            // The limit is checked only while no LF is buffered, so a line found whole in the
            // buffer is returned whatever its length; the unread bytes may pass longest by up to
            // one block before this throws.
            if (lf == std::string::npos && m_buffer.size() - m_from > longest)
                throw std::runtime_error("line " + std::to_string(m_number + 1) +
                                         ": longer than any line of a partial");
            if (lf != std::string::npos) {
                line.assign(m_buffer, m_from, lf - m_from);
                m_from = lf + 1;
                ++m_number;
                return true;
            }
            // No LF buffered: drop the lines already returned, note that the rest has been
            // searched, and read another block; an empty read marks the end.
            m_buffer.erase(0, m_from);
            m_from = 0;
            m_seen = m_buffer.size();
            // At the end, leftover bytes are a last line without its LF, which the format refuses;
            // an empty buffer is a clean end.
            if (m_ended) {
                if (!m_buffer.empty())
                    throw std::runtime_error("line " + std::to_string(m_number + 1) +
                                             ": cut short (no line end): the partial is incomplete");
                return false;
            }
            char block[1 << 16];
            const std::size_t got = m_file.read(block, sizeof block);
            m_buffer.append(block, got);
            m_ended = got == 0;
        }
    }
    // The count of lines returned so far, which is also the number of the last one; errors about a
    // line still being read add one.
    std::uint64_t number() const { return m_number; }

private:
    InputFile m_file;
    std::string m_buffer;
    // Where the first line not yet returned starts in m_buffer.
    std::size_t m_from = 0;
    std::size_t m_seen = 0; // the buffer holds no LF before this
    bool m_ended = false;
    std::uint64_t m_number = 0;
};

// Reads one partial whose first line has been read; throws std::runtime_error with the reason.
class PartialReader
{
public:
    PartialReader(LineSource& lines, Partial& into) : m_lines(lines), m_into(into) {}

    // Header records must come in a fixed order, each through one(); body records may then come in
    // any order, each checked for kind and field count, until 'end'. Example with three entries: a
    // separate-mode 'file' record has five fields (kind, path, three counts), while a one-count
    // 'file' record has only kind and path.
    void read()
    {
        PartialHeader& h = m_into.header;
        h.program = one("program");
        const std::string mode = one("mode");
        if (mode != "separate" && mode != "one-count")
            bad("mode '" + mode + "' (separate or one-count)");
        h.separate = mode == "separate";
        const std::string encoding = one("encoding");
        bool known = false;
        for (int k = 0; k < 3; ++k)
            if (encoding == kEncodingNames[k]) {
                h.match.encoding = TextEncoding(k);
                known = true;
            }
        if (!known)
            bad("encoding '" + encoding + "'");
        h.match.ignoreCase = yesNo(one("ignore-case"));
        h.match.wholeWords = yesNo(one("whole-words"));
        // The entry count fixes the field count of separate-mode 'file' records and of 'totals'.
        const std::uint64_t entries = number(one("entries"));
        if (entries == 0)
            bad("no entries: a run counts one at least");
        for (std::uint64_t k = 0; k < entries; ++k) {
            const std::string entry = one("entry");
            if (!isUtf8(entry))
                bad("an entry that is not UTF-8 text");
            h.entries << QString::fromStdString(entry);
        }
        // A 'looks-utf8' record marks the next 'file' record; the exchange below hands the mark to
        // that file and clears it.
        bool looksUtf8 = false;
        // One-count mode's closing records, each given once.
        const char* const closing[] = {"chars", "totals", "head", "tail"};
        bool seen[4] = {};
        // Marks closing record k as seen and refuses a second one.
        const auto once = [&](int k) {
            if (std::exchange(seen[k], true))
                bad(std::string("a second '") + closing[k] + "' record");
        };
        for (;;) {
            const std::vector<std::string> f = record();
            const std::string& kind = f[0];
            // Scan failures are accepted only before the first file or unread record.
            if (kind == "scan-failure" && f.size() == 3 && m_into.files.empty()) {
                m_into.scanFailures.emplace_back(f[1], f[2]);
            } else if (kind == "looks-utf8" && f.size() == 1) {
                looksUtf8 = true;
            } else if (kind == "file" && f.size() == (h.separate ? 2 + std::size_t(entries) : 2)) {
                PartialFile file;
                file.path = f[1];
                file.looksUtf8 = std::exchange(looksUtf8, false);
                for (std::size_t k = 2; k < f.size(); ++k)
                    file.counts.push_back(number(f[k]));
                m_into.files.push_back(std::move(file));
            } else if (kind == "unread" && f.size() == 3) {
                // An unread file: read is false, its reason is kept, and it has no counts and no
                // looks-utf8 mark.
                m_into.files.push_back({f[1], false, f[2], false, {}});
            } else if (!h.separate && kind == "chars" && f.size() == 2) {
                once(0);
                m_into.shard.chars = number(f[1]);
            } else if (!h.separate && kind == "totals" && f.size() == 1 + std::size_t(entries)) {
                once(1);
                for (std::size_t k = 1; k < f.size(); ++k)
                    m_into.shard.counts.push_back(number(f[k]));
            } else if (!h.separate && kind == "head" && f.size() == 2) {
                once(2);
                m_into.shard.head = f[1];
            } else if (!h.separate && kind == "tail" && f.size() == 2) {
                once(3);
                m_into.shard.tail = f[1];
            } else if (kind == "end" && f.size() == 2) {
                // The count in 'end' must equal the number of file and unread records read, and in
                // one-count mode all four closing records must have come. Returning here leaves
                // the source at the line after 'end', ready for a following partial.
                if (number(f[1]) != m_into.files.size())
                    bad("'end' counts " + f[1] + " files, the partial holds " +
                        std::to_string(m_into.files.size()));
                for (int k = 0; k < 4 && !h.separate; ++k)
                    if (!seen[k])
                        bad(std::string("no '") + closing[k] + "' record");
                for (const PartialFile& file : m_into.files)
                    m_into.shard.files += file.read ? 1 : 0;
                return;
            } else {
                bad("unexpected record '" + kind + "'");
            }
        }
    }

private:
    // The line number is that of the last line read, which is the record being refused.
    [[noreturn]] void bad(const std::string& what)
    {
        throw std::runtime_error("line " + std::to_string(m_lines.number()) + ": " + what);
    }

    // The next record's fields, unescaped.
    std::vector<std::string> record()
    {
        std::string line;
        if (!m_lines.next(line))
            throw std::runtime_error("ends before its 'end' record: the partial is incomplete");
        // Written escaped: a raw one is no partial's, or one changed on the way.
        if (std::any_of(line.begin(), line.end(),
                        [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }))
            bad("a control character that a partial holds only escaped");
        // Fields, the kind included, are unescaped only after the split, so an escaped tab inside
        // a field never splits it.
        std::vector<std::string> fields;
        for (const std::string_view field : splitTabs(line)) {
            std::string bytes;
            if (!unescapeField(field, bytes))
                bad("a field that is not escaped as a partial's fields are");
            fields.push_back(std::move(bytes));
        }
        return fields;
    }
    std::string one(const std::string& kind)
    {
        std::vector<std::string> f = record();
        // Exactly the kind and one value; a missing, extra or differently named field is refused.
        if (f.size() != 2 || f[0] != kind)
            bad("expected the record '" + kind + "'");
        return std::move(f[1]);
    }
    std::uint64_t number(const std::string& text)
    {
        std::uint64_t n = 0;
        if (!parseNumber(text, n))
            bad("'" + text + "' is not a count");
        return n;
    }
    bool yesNo(const std::string& text)
    {
        if (text != "yes" && text != "no")
            bad("'" + text + "' (yes or no)");
        return text == "yes";
    }

    LineSource& m_lines;
    Partial& m_into;
};

} // namespace

std::string escapeField(std::string_view bytes)
{
    return escapeTsv(bytes);
}

bool unescapeField(std::string_view field, std::string& bytes)
{
    // Cleared first; on false, bytes holds only what was unescaped before the bad escape.
    bytes.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // A backslash at the very end escapes nothing and is refused.
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\':
            bytes += '\\';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 'x': {
            // Two hex digits must follow the x: "\x7f" gives byte 127, while "\x7" at the field's
            // end or "\x7g" is refused.
            const int hi = i + 2 < field.size() ? hexDigit(field[i + 1]) : -1;
            const int lo = hi >= 0 ? hexDigit(field[i + 2]) : -1;
            if (lo < 0)
                return false;
            bytes += char(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

PartialWriter::PartialWriter(Sink& sink, const PartialHeader& header, const std::vector<FileName>& files)
    : m_sink(sink), m_separate(header.separate), m_files(files)
{
    // The first line is the magic, a space and the version, "tallyfold-partial 1"; readPartials
    // requires it exactly before any record.
    m_sink.write(std::string(kPartialMagic) + " " + std::to_string(kPartialVersion) + "\n");
    line("program", {header.program});
    line("mode", {header.separate ? "separate" : "one-count"});
    line("encoding", {kEncodingNames[int(header.match.encoding)]});
    line("ignore-case", {header.match.ignoreCase ? "yes" : "no"});
    line("whole-words", {header.match.wholeWords ? "yes" : "no"});
    line("entries", {std::to_string(header.entries.size())});
    for (const QString& e : header.entries)
        line("entry", {e.toStdString()});
}

void PartialWriter::line(std::string_view kind, const std::vector<std::string>& fields)
{
    // Reuses m_line's storage for every record: the kind is written as is, each field is escaped
    // after a tab, and the line ends in LF.
    m_line.assign(kind);
    for (const std::string& f : fields) {
        m_line += '\t';
        m_line += escapeField(f);
    }
    m_line += '\n';
    m_sink.write(m_line);
}

void PartialWriter::scanFailure(const std::string& path, const std::string& reason)
{
    line("scan-failure", {path, reason});
}

// One-count mode has no batch for a file that was read: its record is written once a later
// file, or the end, shows that it was.
void PartialWriter::filesReadUpTo(std::size_t file)
{
    // Writes a bare 'file' record, path only, for each file from m_next up to but not including
    // file, taking each as read.
    for (; m_next < file; ++m_next)
        line("file", {m_files[m_next].bytes});
}

void PartialWriter::looksUtf8(std::size_t file)
{
    filesReadUpTo(file);
    m_sink.write("looks-utf8\n");
}

void PartialWriter::counts(std::size_t file, const std::vector<std::uint64_t>& counts)
{
    if (file == kAllFiles)
        return; // the totals come with the shard's edges
    filesReadUpTo(file);
    // The file's own record carries its counts as plain digits, which need no escape; m_next then
    // moves past it so filesReadUpTo does not write it again.
    m_line = "file\t" + escapeField(m_files[file].bytes);
    for (const std::uint64_t n : counts) {
        m_line += '\t';
        appendNumber(m_line, n);
    }
    m_line += '\n';
    m_sink.write(m_line);
    m_next = file + 1;
}

void PartialWriter::failed(std::size_t file, const std::string& reason)
{
    // Earlier files get their records first, so the records stay in file order.
    filesReadUpTo(file);
    line("unread", {m_files[file].bytes, reason});
    m_next = file + 1;
}

void PartialWriter::end()
{
    // Any file still without a record is taken as read. The closing records come only in one-count
    // mode, from what shard() stored; the reader accepts them in any order.
    filesReadUpTo(m_files.size());
    if (!m_separate) {
        line("chars", {std::to_string(m_shard.chars)});
        m_line = "totals";
        for (const std::uint64_t n : m_shard.counts) {
            m_line += '\t';
            appendNumber(m_line, n);
        }
        m_line += '\n';
        m_sink.write(m_line);
        line("head", {m_shard.head});
        line("tail", {m_shard.tail});
    }
    // The reader matches this count against the file and unread records it read.
    line("end", {std::to_string(m_files.size())});
}

bool readPartials(const std::string& source, std::vector<Partial>& into, std::string& error)
{
    const std::string name = source == "-" ? std::string("standard input") : source;
    try {
        LineSource lines(source == "-" ? InputFile::standardInput() : InputFile(source));
        std::string first;
        const std::string magic = std::string(kPartialMagic) + " ";
        bool any = false;
        // Each partial starts with its magic line, read with a 64-byte limit so that a large
        // source holding no LF is refused early. The source may hold several partials in a row,
        // each read to its 'end' before the next magic line.
        while (lines.next(first, 64)) {
            // LineSource strips only the LF, so a CR LF source leaves a CR at the end of the magic
            // line; that case gets its own message.
            if (first == magic + std::to_string(kPartialVersion) + '\r')
                throw std::runtime_error("line " + std::to_string(lines.number()) +
                                         ": ends in CR LF: a partial's lines end in LF alone");
            if (first.rfind(magic, 0) != 0)
                throw std::runtime_error(
                    "line " + std::to_string(lines.number()) + ": not a partial (it does not start with '" +
                    magic + std::to_string(kPartialVersion) + "'; write one with --format partial)");
            if (first != magic + std::to_string(kPartialVersion))
                throw std::runtime_error("line " + std::to_string(lines.number()) + ": '" + first +
                                         "' is another version of the partial format; this tallyfold-count "
                                         "reads version " +
                                         std::to_string(kPartialVersion));
            Partial partial;
            partial.name = name;
            PartialReader(lines, partial).read();
            into.push_back(std::move(partial));
            any = true;
        }
        // An empty source holds no partial and is refused.
        if (!any)
            throw std::runtime_error("holds no partial");
    } catch (const std::exception& e) {
        // A file-system or format failure becomes one message naming the source; partials read
        // before the failing one stay in into.
        error = name + ": " + e.what();
        return false;
    }
    return true;
}

} // namespace tallyfold::cli

/*
 * Keeps one file per section and builds the whole report from those files, so that tests in
 * separate processes can add to one document. publish() takes the lock, writes its section and
 * calls assemble(), which reads the sections back in name order, sums their counts and joins their
 * bodies. The counts travel in an HTML comment on the first line of each section file, so
 * section_text() and parse_section() must agree on its form.
 */
#include "report.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace tirnel::test {

namespace fs = std::filesystem;

namespace {

const char* k_header = "<!-- section";

fs::path sections_dir() {
    return fs::path(TIRNEL_BINARY_DIR) / "reliability-report";
}

// In the build folder: a test run never rewrites a tracked file.
fs::path report_path() {
    return fs::path(TIRNEL_BINARY_DIR) / "reliability-REPORT.md";
}

// Cells are written as they are, so a "|" or a line break inside one would break the table;
// callers escape such text with report_text first.
std::string row_text(const std::vector<std::string>& cells) {
    std::string line = "|";
    for (const auto& c : cells) line += " " + c + " |";
    return line + "\n";
}

std::string section_text(const ReportSection& s) {
    std::ostringstream out;
    // The title has to stay last: it may hold spaces, and parse_section takes everything from "
    // title=" up to the closing mark. With the numbers in front, a title that holds " runs="
    // cannot be mistaken for the count.
    out << k_header << " runs=" << s.runs << " faults=" << s.faults << " correct=" << s.correct
        << " lost=" << s.lost << " title=" << s.title << " -->\n";
    out << "### " << s.title << "\n\n" << s.what << "\n\n";
    if (!s.table_head.empty()) {
        out << row_text(s.table_head);
        // One "---" per column makes the separator line that Markdown needs below the head.
        out << row_text(std::vector<std::string>(s.table_head.size(), "---"));
        for (const auto& r : s.rows) out << row_text(r);
        out << "\n";
    }
    for (const auto& n : s.notes) out << n << "\n";
    if (!s.notes.empty()) out << "\n";
    out << "Runs with a fault: " << s.runs << "; faults injected: " << s.faults
        << "; ended correct: " << s.correct << "; lost data: " << s.lost << ".\n\n";
    return out.str();
}

struct Parsed {
    std::string title;
    std::uint64_t runs = 0, faults = 0, correct = 0, lost = 0;
    std::string body;
};

// Undoes the first line of section_text. A count that is absent reads as 0, and a text without
// "-->" is kept whole as the body.
Parsed parse_section(const std::string& text) {
    Parsed p;
    p.body = text;
    const auto end = text.find("-->");
    const std::string head = text.substr(0, end);
    auto number = [&](const std::string& name) -> std::uint64_t {
        const auto at = head.find(" " + name + "=");
        if (at == std::string::npos) return 0;
        // Skips the space, the name and "=". In " runs=12 faults=3" the rest starts at "12
        // faults=3", and stoull stops at the space. A value that is not a number throws.
        return std::stoull(head.substr(at + name.size() + 2));
    };
    p.runs = number("runs");
    p.faults = number("faults");
    p.correct = number("correct");
    p.lost = number("lost");
    if (const auto at = head.find(" title="); at != std::string::npos) {
        p.title = head.substr(at + 7);
        while (!p.title.empty() && p.title.back() == ' ') p.title.pop_back();
    }
    // The body starts after the line break behind the comment. If there is none, npos + 1 wraps to
    // 0 and the whole text is kept.
    p.body = end == std::string::npos ? text : text.substr(text.find('\n', end) + 1);
    return p;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes beside the target and renames over it, so a reader finds the old text or the new one and
// no half-written file. The inner scope closes the stream before the rename. The temporary name
// ends in ".tmp", which assemble() passes over.
void write_replacing(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

// Needs the sections folder to exist, which publish() sees to, and must run under its lock.
// Section files from earlier runs count too, until a test with the same key overwrites them.
std::string assemble() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(sections_dir())) {
        if (e.path().extension() == ".md") files.push_back(e.path());
    }
    // A directory iterator gives no fixed order; sorting by path lets the keys decide, so
    // "2-network-1-retried" comes before "2-network-2-fatal".
    std::sort(files.begin(), files.end());
    std::vector<Parsed> sections;
    for (const auto& f : files) sections.push_back(parse_section(read_all(f)));

    std::ostringstream out;
    out << "# Reliability report\n\n"
        << "Written by the reliability suite (tests/reliability) into the build folder on each "
           "run; the committed copy is refreshed by scripts/reliability-report. Every scenario "
           "drives the real engine: the `stavemill` binary in child "
           "processes where a process must die or two must compete, `run_locked_sync` in-process "
           "where the test must act at an exact moment. A run \"ended correct\" when it either "
           "completed with every installed file equal to its source, or ended with the expected "
           "clear error leaving the previous install whole, and the next run then completed. "
           "\"Lost data\" counts runs after which an installed file was missing or wrong, or "
           "anything outside the install folder changed.\n\n";
    out << "| scenario | runs with a fault | faults injected | ended correct | lost data |\n";
    out << "| --- | --- | --- | --- | --- |\n";
    Parsed total;
    for (const auto& s : sections) {
        out << "| " << s.title << " | " << s.runs << " | " << s.faults << " | " << s.correct
            << " | " << s.lost << " |\n";
        total.runs += s.runs;
        total.faults += s.faults;
        total.correct += s.correct;
        total.lost += s.lost;
    }
    out << "| **total** | " << total.runs << " | " << total.faults << " | " << total.correct
        << " | " << total.lost << " |\n\n";
    out << "## Scenarios\n\n";
    for (const auto& s : sections) out << s.body;
    std::string text = out.str();
    while (text.size() >= 2 && text.ends_with("\n\n")) text.pop_back();
    return text;
}

}  // namespace

void publish(const ReportSection& section) {
    fs::create_directories(sections_dir());
    // The lock lives in the open file, so closing the descriptor releases it, on the normal path
    // and in the catch block alike. O_CLOEXEC keeps a program started meanwhile from inheriting
    // the descriptor and holding the lock on.
    const int lock = ::open((sections_dir() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) throw std::runtime_error("cannot open the report lock");
    ::flock(lock, LOCK_EX);
    try {
        write_replacing(sections_dir() / (section.key + ".md"), section_text(section));
        write_replacing(report_path(), assemble());
    } catch (...) {
        ::close(lock);
        throw;
    }
    ::close(lock);
    std::cout << "reliability report: " << report_path().string() << "\n";
}

// Replacement comes before escaping and cutting, so the patterns see whole addresses, paths and
// hashes. Of a 64-digit hash the first 8 digits stay, enough to tell files apart. max is measured
// after escaping, and the ellipsis comes on top of it.
std::string report_text(std::string text, std::size_t max) {
    text = std::regex_replace(text, std::regex(R"(127\.0\.0\.1:[0-9]+)"), "127.0.0.1:PORT");
    text = std::regex_replace(text, std::regex(R"(/tmp/[^ "'\\,)]*)"), "TMP");
    text = std::regex_replace(
        text, std::regex(R"(/files/[0-9a-f]{2}/[0-9a-f]{2}/([0-9a-f]{8})[0-9a-f]{56})"),
        "/files/$1…");
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    if (out.size() > max) out = out.substr(0, max) + "…";
    return out;
}

}  // namespace tirnel::test

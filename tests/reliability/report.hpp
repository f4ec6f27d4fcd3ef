#pragma once
// The suite's report, reliability-REPORT.md in the build folder
// (scripts/reliability-report copies it over the committed
// tests/reliability/REPORT.md on purpose). ctest runs every test in a
// process of its own, so each test writes its own section into the build
// folder and then rebuilds the whole report from every section found there,
// under a lock, so that tests running side by side do not lose each other's
// sections.

#include <cstdint>
#include <string>
#include <vector>

namespace tirnel::test {

struct ReportSection {
    std::string key;            // orders the sections, names the section file
    std::string title;          // the scenario's heading
    std::string what;           // one paragraph: what was tried and what must hold
    std::uint64_t runs = 0;     // runs in which a fault was injected
    std::uint64_t faults = 0;   // faults injected
    std::uint64_t correct = 0;  // runs whose outcome was right (and whose resume completed)
    std::uint64_t lost = 0;     // runs after which data was lost or wrong
    std::vector<std::string> table_head;         // column names
    std::vector<std::vector<std::string>> rows;  // one per run
    std::vector<std::string> notes;              // lines after the table
};

// Writes the section, rebuilds REPORT.md and prints its path. Throws std::runtime_error on failure.
void publish(const ReportSection& section);

// Text fit for a report cell: loopback ports and temporary folders replaced by
// fixed words, "|" escaped, cut to max characters.
std::string report_text(std::string text, std::size_t max = 160);

}  // namespace tirnel::test

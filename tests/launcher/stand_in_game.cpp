// Stands in for the game in launch tests. Writes how it was started to the
// file named by TIRNEL_STAND_IN_RECORD, one "kind<TAB>value" line each: "cwd"
// once, "arg" per argument, "env" per environment entry. The record appears
// whole (written aside, then renamed), so a test may poll for it.
//
// With TIRNEL_STAND_IN_HOLD set it then waits, up to 60 s, until that file
// exists: a game that keeps running.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
    if (const char* record = std::getenv("TIRNEL_STAND_IN_RECORD")) {
        const std::string tmp = std::string(record) + ".part";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << "cwd\t" << std::filesystem::current_path().string() << "\n";
            for (int i = 1; i < argc; ++i) out << "arg\t" << argv[i] << "\n";
            for (char** e = environ; *e != nullptr; ++e) out << "env\t" << *e << "\n";
            if (!out.good()) return 2;
        }
        if (std::rename(tmp.c_str(), record) != 0) return 3;
    }
    if (const char* hold = std::getenv("TIRNEL_STAND_IN_HOLD")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(hold) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return 0;
}

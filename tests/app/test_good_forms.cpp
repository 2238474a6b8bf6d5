// Whole configuration files in the forms people save them start and measure
// as the shipped examples do: every file without a line end after its last
// line (as many editors save it), every file with CR LF line ends, and the
// values the files may hold that look unusual but mean something (a step
// that ends by acknowledgement, a step time beyond any run). A start-up
// check that refused one of them would stop an instrument that measured
// yesterday at its next restart.
//
// One test per example, so that CTest runs them side by side; each case runs
// in a child process of its own (a refused file ends the start-up), several
// at a time, on a virtual clock, with every dialog answered OK.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "logging/filehandlemanager.h"
#include "tests/app/damage.h"
#include "tests/app/examplerun.h"
#include "tests/app/programrun.h"
#include "tests/app/promptrig.h"
#include "tests/app/scratchconfig.h"

namespace {

namespace fs = std::filesystem;

enum class Form { Shipped, NoFinalLineEnd, CrLf };

const char* formName(Form f) {
    switch (f) {
        case Form::Shipped: return "as shipped";
        case Form::NoFinalLineEnd: return "every file without a line end after its last line";
        case Form::CrLf: return "every file with CR LF line ends";
    }
    return "?";
}

struct Case {
    Form form = Form::Shipped;
    // An edit of one file of the shipped form: the first match of the
    // pattern replaced; empty for none.
    std::string file = {};
    std::string pattern = {};
    std::string replacement = {};
};

std::string caseName(const Case& c) {
    return c.pattern.empty() ? formName(c.form) : c.file + " with " + c.replacement;
}

struct Example {
    std::string name;  // "sim": config/sim
    int ticks;         // 80 ms each; 0: the start-up alone (the board runs in real time)
    std::vector<Case> edits;
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

// Every file of the configuration folder and of its sub-folders people
// edit (recorded spectra are the program's own output), rewritten in the
// form.
void rewrite(const fs::path& dir, Form form) {
    if (form == Form::Shipped) return;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().extension() == ".sp") continue;
        std::string text = scratchconfig::readText(e.path());
        if (form == Form::NoFinalLineEnd) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        } else {
            text = std::regex_replace(text, std::regex("\r?\n"), "\r\n");
        }
        std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << text;
    }
}

// Starts the example in the case's form and runs its timer on a virtual
// clock; its data rows (flow and batch files) end up in the file "rows" of
// the scratch folder, a start-up that ends the program leaves "shutdown".
void runChild(const Example& example, const Case& c, const fs::path& scratch) {
    damage::redirectOutput(scratch);
    scratchconfig::Options options;
    options.example("config/" + example.name).runtimeDir();
    if (example.name == "board") options.environment({{"VREL_BOARD", "simulated"}});
    scratchconfig::ScratchConfig config(options);
    if (!c.pattern.empty()) {
        const fs::path file = config.dir() / c.file;
        const std::string text = scratchconfig::readText(file);
        const std::string edited = std::regex_replace(text, std::regex(c.pattern), c.replacement,
                                                      std::regex_constants::format_first_only);
        if (edited == text) {
            std::cerr << c.pattern << " does not apply to " << file << std::endl;
            programrun::endChild(3);
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << edited;
    }
    rewrite(config.dir(), c.form);

    promptrig::Operator op;  // every dialog answered OK
    programrun::runProgram(config, example.ticks, scratch, false, [&](TMainForm& form) {
        const FileHandleManager* files = form.daqRecord.fileHandleManager;
        std::ofstream rows(scratch / "rows", std::ios::binary);
        for (const std::string& path : {files->flowFilePath, files->batchFilePath})
            if (!path.empty() && fs::is_regular_file(path)) rows << scratchconfig::readText(path);
    });
    programrun::endChild(0);
}

struct Outcome {
    damage::ChildEnd end;
    bool shutDown = false;
    std::string err;
    examplerun::DataRows rows;
};

// What differs between the rows of a case and those of the shipped files;
// empty when nothing does (the same spectra, fits and valve steps on the
// same virtual clock give the same rows).
std::string differences(const examplerun::DataRows& shipped, const examplerun::DataRows& got) {
    std::ostringstream what;
    if (got.names != shipped.names) what << "other columns; ";
    if (got.rows.size() != shipped.rows.size())
        what << got.rows.size() << " rows where the shipped files give " << shipped.rows.size() << "; ";
    int shown = 0;
    for (std::size_t r = 0; r < std::min(got.rows.size(), shipped.rows.size()); ++r) {
        for (std::size_t c = 1; c < std::min(got.rows[r].size(), shipped.rows[r].size()); ++c) {
            const double a = shipped.rows[r][c];
            const double b = got.rows[r][c];
            if ((std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-9 * std::fabs(a) + 1e-12) continue;
            if (shown++ < 4)
                what << (c < shipped.names.size() ? shipped.names[c] : "?") << " row " << r << ": " << b
                     << " where the shipped files give " << a << "; ";
        }
    }
    return what.str();
}

class GoodForms : public ::testing::TestWithParam<Example> {};

TEST_P(GoodForms, StartAndMeasureAsTheShippedFiles) {
    const Example& example = GetParam();
    std::vector<Case> cases = {{Form::Shipped}, {Form::NoFinalLineEnd}, {Form::CrLf}};
    cases.insert(cases.end(), example.edits.begin(), example.edits.end());

    std::vector<Outcome> outcomes(cases.size());
    damage::runForked(
        cases.size(), std::chrono::seconds(900),
        [&](std::size_t i, const fs::path& scratch) { runChild(example, cases[i], scratch); },
        [&](std::size_t i, const fs::path& scratch, const damage::ChildEnd& end) {
            Outcome& o = outcomes[i];
            o.end = end;
            o.shutDown = fs::exists(scratch / "shutdown");
            o.err = scratchconfig::readText(scratch / "err");
            if (fs::is_regular_file(scratch / "rows")) o.rows = examplerun::readDataFile(scratch / "rows");
        });

    const Outcome& shipped = outcomes[0];
    ASSERT_TRUE(shipped.end.exited && shipped.end.status == 0) << shipped.err.substr(0, 3000);
    if (example.ticks > 0) {
        ASSERT_GE(shipped.rows.rows.size(), 3u) << shipped.err.substr(0, 3000);
        // Every row of the shipped files measures.
        for (std::size_t r = 0; r < shipped.rows.rows.size(); ++r)
            EXPECT_NE(shipped.rows.value(r, "Fit_Flag"), 4.0) << "row " << r << "\n" << shipped.err.substr(0, 3000);
    }
    std::printf("%s: the shipped files wrote %zu rows in %d ticks\n", example.name.c_str(), shipped.rows.rows.size(),
                example.ticks);
    for (std::size_t i = 1; i < cases.size(); ++i) {
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(example.name + ", " + caseName(cases[i]));
        ASSERT_FALSE(o.end.hung);
        EXPECT_FALSE(o.shutDown) << o.err.substr(0, 3000);
        EXPECT_TRUE(o.end.exited && o.end.status == 0) << "status " << o.end.status << "\n" << o.err.substr(0, 3000);
        EXPECT_EQ(differences(shipped.rows, o.rows), "") << o.err.substr(0, 3000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, GoodForms,
    ::testing::Values(
        // Measuring for good: "TIMEGT 1000000000" is a step time beyond any
        // run, one that does not end by time.
        Example{"sim", 150, {{Form::Shipped, "valveseq.ini", "(FAST +MSR +0 +TIMEGT +)300", "$011000000000"}}},
        Example{"sim2", 150, {}}, Example{"sim-basis", 150, {}}, Example{"fennick", 150, {}},
        // The flush after the calibration gas that the completed
        // calibration ends (TIMEGT -1): the run goes through the flush, a
        // measure of 30 s and the calibration gas, and measures again.
        Example{"vonker", 900, {{Form::Shipped, "valveseq.ini", "(FAST +CAL +1 +TIMEGT +)10", "$01-1"}}},
        Example{"gorvath", 150, {}}, Example{"devices", 150, {}}, Example{"playback", 150, {}},
        Example{"board", 0, {}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) ch = ch == '-' ? '_' : ch;
        return name;
    });

}  // namespace

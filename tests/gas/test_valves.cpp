// Valve interface, valve-state table, free-text rule, sequence steps and
// sequences, against a recording board driver.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/keywordfile.h"
#include "core/vreltypes.h"
#include "gas/textrule.h"
#include "gas/valveinterface.h"
#include "gas/valveseq.h"
#include "gas/valveseqelement.h"
#include "gas/valvestatedef.h"
#include "platform/board/recording_driver.h"
#include "tests/core/testutil.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counts occurrences of what in text; the search restarts one character past each hit, so
// overlapping matches count, e.g. "aa" in "aaa" gives 2, and an empty pattern matches at every
// position, giving text.size()+1.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The board's two digital ports behind a recording driver: reads give what
// was last written, so DigitalOut's read-modify-write keeps the other bits.
class Valves : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::board::setDriver(&fake);
        // The fake answers each read with the value of the newest recorded write to the same
        // register, or 0 if that register was never written; its first argument is ignored.
        fake.reader = [this](int, int reg) -> std::uint32_t {
            for (auto it = fake.requests.rbegin(); it != fake.requests.rend(); ++it) {
                if (it->isWrite() && it->reg() == reg) return it->value();
            }
            return 0;
        };
        // Gives the acquisition record a non-zero board handle; the reader above ignores which
        // handle is passed, so the value itself is not checked.
        daq.boardFd = 7;
    }
    // Detaching the fake keeps later tests from driving a fixture that has already been destroyed.
    void TearDown() override { vrel::board::setDriver(nullptr); }

    struct Write {
        int port;
        std::uint32_t byte;
        bool operator==(const Write&) const = default;
    };
    // Keeps only writes to registers 0x1C and 0x1D and numbers them as ports 0 and 1, so a write
    // of 0x02 to 0x1D becomes {1, 0x02}.
    std::vector<Write> writes() const {
        std::vector<Write> out;
        for (const auto& r : fake.requests) {
            if (r.isWrite() && (r.reg() == 0x1C || r.reg() == 0x1D)) out.push_back({r.reg() - 0x1C, r.value()});
        }
        return out;
    }

    vrel::board::RecordingDriver fake;
    VRELDAQType daq{};
    ScratchDir dir;
};

TEST_F(Valves, InterfaceWritesOnlyOnLevelChangeAndOnlyFromTheBoard) {
    dir.write("valves.ini", "# valves\n\na 3\nB 9\n");
    valveInterface vi(&daq, dir.path(), "valves.ini");
    // The interface file wrote the name in lower case, yet it is found as "A", so names are read
    // case-insensitively here (the state file below does not do this).
    EXPECT_EQ(vi.getLine("A"), 3);
    EXPECT_EQ(vi.getLine("B"), 9);

    // The level starts low, so asking for low again must not reach the board.
    vi.openValve("A", false);  // already low
    EXPECT_TRUE(writes().empty());
    vi.openValve("A", true);
    vi.openValve("A", true);
    vi.openValve("B", true);
    EXPECT_EQ(writes(), (std::vector<Write>{{0, 0x08}, {1, 0x02}}));
    vi.openValve("A", false);
    EXPECT_EQ(writes().back(), (Write{0, 0x00}));

    // In acquisition modes 1 and 2 the remembered level still follows each call, but no request of
    // any kind reaches the driver.
    for (int mode : {1, 2}) {
        daq.acquisitionMode = mode;
        fake.requests.clear();
        vi.openValve("A", true);
        EXPECT_TRUE(vi.getLevel("A"));
        vi.openValve("A", false);
        EXPECT_FALSE(vi.getLevel("A"));
        EXPECT_TRUE(fake.requests.empty()) << mode;
    }
}

TEST_F(Valves, InterfaceRefusesBadLinesAndNeverDrivesAnUnknownValve) {
    dir.write("valves.ini", "A 1\nC 16\nD x\nE\nF -1\nG 15\n");
    CaptureStderr();
    valveInterface vi(&daq, dir.path(), "valves.ini");
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(count(err, "refused"), 4) << err;
    // Errors name the file and the line, here the second one, C 16.
    EXPECT_NE(err.find("valves.ini line 2"), std::string::npos) << err;
    EXPECT_TRUE(vi.hasValve("A"));
    EXPECT_TRUE(vi.hasValve("G"));
    EXPECT_FALSE(vi.hasValve("C"));

    CaptureStderr();
    // An unknown valve only produces a message; the recorded request list must stay empty.
    vi.openValve("Z", true);
    EXPECT_NE(GetCapturedStderr().find("Valve Z is not in the valve interface file"), std::string::npos);
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_FALSE(vi.hasValve("Z"));

    CaptureStderr();
    valveInterface none(&daq, dir.path(), "missing.ini");
    EXPECT_NE(GetCapturedStderr().find("Can't open valve interface file"), std::string::npos);
}

// The cases pin down how words split from a file are joined: a leading quote on the first word and
// a trailing quote on the last are stripped, words are joined by spaces, and a \n word gives a
// newline before the next word but nothing at the end.
TEST(TextRule, JoinsWordsAsTheFilesWriteThem) {
    struct Case {
        std::vector<std::string> words;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"\"Flush", "\\n", "cell\""}, "Flush \ncell"},
        {{"one", "two"}, "one two"},
        {{"\"quoted\""}, "quoted"},
        {{"\"", "x"}, " x"},
        {{"x", "\\n"}, "x "},
        {{"\\n", "x"}, "\nx"},
        {{}, ""},
        {{"\"\""}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vrel::gas::joinText(c.words, 0), c.text) << c.text;
}

// Every text the reader can make is written so that it reads back the same:
// all word lists of up to four words over the awkward ones.
TEST(TextRule, QuotedTextReadsBackTheSame) {
    const std::vector<std::string> alphabet = {"a", "\"", "\\n", "\"a", "a\"", "\"\\n"};
    // Starts from the single empty list; each pass extends only the lists of length len, so after
    // four passes there are 1 + 6 + 36 + 216 + 1296 = 1555 lists.
    std::vector<std::vector<std::string>> lists = {{}};
    for (int len = 0; len < 4; ++len) {
        // The size is fixed before the pass, so lists appended during it are not extended again in
        // the same pass.
        const std::size_t n = lists.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (lists[i].size() != static_cast<std::size_t>(len)) continue;
            for (const auto& w : alphabet) {
                auto l = lists[i];
                l.push_back(w);
                lists.push_back(l);
            }
        }
    }
    for (const auto& words : lists) {
        const std::string text = vrel::gas::joinText(words, 0);
        const std::string written = vrel::gas::quoteText(text);
        // The quoted form must stay on one line so that it fits a single entry in a line-based
        // file.
        EXPECT_EQ(written.find('\n'), std::string::npos);
        // The round trip splits the written text into words and joins them again, which must give
        // back exactly the joined text.
        EXPECT_EQ(vrel::gas::joinText(vrel::splitWords(written), 0), text) << "written: " << written;
    }
}

class States : public Valves {
protected:
    void SetUp() override {
        Valves::SetUp();
        // Valves A, B and C sit on bits 0 to 2 of port 0 and V on bit 0 of port 1, which the
        // expected write bytes below depend on.
        dir.write("valves.ini", "A 0\nB 1\nC 2\nV 8\n");
        vi = std::make_unique<valveInterface>(&daq, dir.path(), "valves.ini");
    }
    // The sleep callback records each requested delay instead of waiting, so pulse lengths can be
    // checked without the test taking that long.
    std::unique_ptr<valveStateDef> load(const std::string& text) {
        dir.write("states.ini", text);
        return std::make_unique<valveStateDef>(vi.get(), dir.path(), "states.ini",
                                               [this](long us) { sleeps.push_back(us); });
    }
    std::unique_ptr<valveInterface> vi;
    std::vector<long> sleeps;
};

TEST_F(States, FileSetsDescriptionsFlagsAndValves) {
    CaptureStderr();
    auto s = load(
        "3 DESC \"Flush \\n cell\"\n"
        "3 boot t\n"
        "4 BOOT yes\n"
        "4 REC TRUE\n"
        "5 cal T\n"
        "5 HIGH a\n"
        "5 HIGH V\n"
        "6 HIGH_T A 50000\n"
        "6 HIGH_T B 200000\n"
        "6 HIGH_T B 200000 extra words\n"
        "7 UNKNOWN x\n"
        "40 HIGH A\n"
        "x DESC y\n"
        "8 HIGH_T A 20000000\n"
        "8 HIGH_T A soon\n"
        "9 BOOT\n");
    const std::string err = GetCapturedStderr();
    // The file holds the words "Flush, \n and cell" with their quotes, which join to "Flush
    // \ncell".
    EXPECT_EQ(s->getDesc(3), "Flush \ncell");
    EXPECT_TRUE(s->getBootstrap(3));
    // "yes" is not taken as true, while t, T and TRUE are, in any keyword case.
    EXPECT_FALSE(s->getBootstrap(4));
    EXPECT_TRUE(s->getRecSig(4));
    EXPECT_TRUE(s->getCal(5));
    // An unknown keyword is neither applied nor counted as refused, and the description stays at
    // its default.
    EXPECT_EQ(s->getDesc(7), "UNDEF");
    // Refused: the lower-case valve a, state 40, state x, the 20 s pulse,
    // the pulse that is not a number and the flag without a word.
    EXPECT_EQ(count(err, "refused"), 6) << err;
    EXPECT_NE(err.find("valve a is not in the valve interface file"), std::string::npos) << err;
    EXPECT_EQ(s->levels(5).count("a"), 0u);
    EXPECT_TRUE(s->levels(5).at("V"));
    // Words after the pulse length are ignored, so the third B line still sets 200000.
    EXPECT_EQ(s->pulses(6).at("B"), 200000);
    EXPECT_EQ(s->getDesc(40), "");
    // Queries outside the table answer an empty description or false instead of failing.
    EXPECT_FALSE(s->getRecSig(-1));
}

TEST_F(States, MissingFileLeavesTheDefaults) {
    CaptureStderr();
    auto s = load("");
    GetCapturedStderr();
    std::filesystem::remove(dir.file("states.ini"));
    CaptureStderr();
    // Built without a sleep callback, unlike load().
    valveStateDef missing(vi.get(), dir.path(), "states.ini");
    EXPECT_NE(GetCapturedStderr().find("Can't open valve state file"), std::string::npos);
    for (int st = 0; st < missing.maxNumStates(); ++st) {
        EXPECT_EQ(missing.getDesc(st), "UNDEF");
        EXPECT_FALSE(missing.getBootstrap(st) || missing.getRecSig(st) || missing.getCal(st));
        // Every state keeps nine valve entries, all low with pulse -1, when no file was read.
        ASSERT_EQ(missing.levels(st).size(), 9u);
        for (const auto& [name, high] : missing.levels(st)) {
            EXPECT_FALSE(high);
            EXPECT_EQ(missing.pulses(st).at(name), -1);
        }
    }
}

TEST_F(States, PulsedValvesRiseTogetherAndFallAfterTheLongestPulse) {
    auto s = load("6 HIGH_T B 50000\n6 HIGH_T A 200000\n6 HIGH C\n7 HIGH_T A 0\n8 HIGH A\n");
    fake.requests.clear();
    s->setValves(6);
    // All pulsed valves share one sleep, which is the longest pulse (200000), not the sum of the
    // pulses.
    EXPECT_EQ(sleeps, std::vector<long>{200000});
    // A, B, C rise in name order, then the pulsed A and B fall.
    EXPECT_EQ(writes(), (std::vector<Write>{{0, 0x01}, {0, 0x03}, {0, 0x07}, {0, 0x06}, {0, 0x04}}));
    EXPECT_FALSE(vi->getLevel("A"));
    EXPECT_TRUE(vi->getLevel("C"));

    // Applied again, only the pulsed valves are written (C stays high).
    fake.requests.clear();
    s->setValves(6);
    // A and B rise and fall again (four writes), while C is already high and is not rewritten.
    EXPECT_EQ(writes().size(), 4u);

    sleeps.clear();
    s->setValves(7);  // a zero pulse: up and down with a sleep of 0
    EXPECT_EQ(sleeps, std::vector<long>{0});
    sleeps.clear();
    // State 8 lists only A, so C, which was high, is driven low and no pulse means no sleep.
    s->setValves(8);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(vi->getLevel("A"));
    EXPECT_FALSE(vi->getLevel("C"));

    fake.requests.clear();
    s->setValves(40);  // outside the table: nothing
    EXPECT_TRUE(fake.requests.empty());
}

TEST(Step, PassConditionsAreStrictWithTheNotANumberRules) {
    valveSeqElement step(nullptr, 3);
    struct Case {
        int kind;
        double value, elapsed, pressure, signal;
        bool ack, passes;
    };
    const std::vector<Case> cases = {
        {0, 10, 11, 0, 0, false, true},       {0, 10, 10, 0, 0, false, false},
        {1, 50, 0, 49.9, 0, false, true},     {1, 50, 0, 50, 0, false, false},
        {1, 50, 0, kNaN, 0, false, true},     {2, 50, 0, 50.1, 0, false, true},
        {2, 50, 0, 50, 0, false, false},      {2, 50, 0, kNaN, 0, false, false},
        {3, 1, 0, 0, 0.5, false, true},       {3, 1, 0, 0, kNaN, false, true},
        {4, 1, 0, 0, 1.5, false, true},       {4, 1, 0, 0, kNaN, false, false},
        {5, 100, 1e9, 1e9, 1e9, false, false}, {5, 100, 0, 0, 0, true, true},
        {0, 1e9, 0, 0, 0, true, true},        {-1, 0, 1e9, 1e9, 1e9, false, false},
        {-1, 0, 0, 0, 0, true, true},
    };
    for (const auto& c : cases) {
        // Resetting first keeps the condition of the previous case from carrying over.
        step._resetConditions();
        switch (c.kind) {
            case 0: step.setTimeGT(c.value); break;
            case 1: step.setPressLT(c.value); break;
            case 2: step.setPressGT(c.value); break;
            case 5: step.setPromptUser(valveSeqElement::CLICK_TO_CONTINUE, "ok", c.value); break;
            default: break;
        }
        if (c.kind == 3 || c.kind == 4) {
            // No file keyword sets the signal slots; their behaviour is the same rule.
            const_cast<cond&>(step.getCond(c.kind)).value = c.value;
        }
        EXPECT_EQ(step.getCondIndex(), c.kind);
        // Comparisons are strict (10 against 10 fails); with a NaN reading, slots 1 and 3 pass
        // while 2 and 4 fail; a prompt passes only on acknowledgement, and an acknowledgement also
        // passes a time condition or a step with no condition.
        EXPECT_EQ(step.passCond(c.elapsed, c.pressure, c.signal, c.ack), c.passes)
            << c.kind << " " << c.value << " " << c.ack;
    }
}

TEST(Step, SettersKeepOneConditionAndThePrompt) {
    valveSeqElement step(nullptr, 2);
    step.setPressGT(5);
    step.setTimeGT(7);
    // Each setter replaces the previous condition: only slot 0 stays active, and slot 2 loses its
    // value but keeps its description.
    EXPECT_EQ(step.getCondIndex(), 0);
    EXPECT_TRUE(std::isnan(step.getCond(2).value));
    EXPECT_EQ(step.getCond(2).description, "Pressure greater than");

    step.setPromptUser(valveSeqElement::CLICK_TO_CONTINUE_WITH_TIMER, "wait", 30);
    EXPECT_EQ(step.getCondIndex(), 5);
    EXPECT_EQ(step.getVal(), 30);
    step.setTimeGT(4);
    // Setting a time condition ends the prompt's active slot but keeps its type and text.
    EXPECT_EQ(step.getCondIndex(), 0);
    EXPECT_EQ(step.getPromptType(), valveSeqElement::CLICK_TO_CONTINUE_WITH_TIMER);
    EXPECT_EQ(step.getPromptText(), "wait");
    EXPECT_TRUE(step.hasPrompt());

    valveSeqElement none(nullptr, 1);
    EXPECT_EQ(none.getCondIndex(), -1);
    EXPECT_TRUE(std::isnan(none.getVal()));
    EXPECT_FALSE(none.isNullState());
    // A state id of -1 marks the null state used as a sequence terminator.
    EXPECT_TRUE(valveSeqElement(nullptr, -1).isNullState());
}

TEST_F(States, SequenceSteppingCodes) {
    auto s = load("1 HIGH A\n2 HIGH B\n3 HIGH_T C 1000\n");
    valveSeq seq(s.get(), valveSeq::MSR, "Measure");
    seq.addSeqElem(1)->setTimeGT(10);
    seq.addSeqElem(2)->setTimeGT(10);
    seq.addSeqElem(-1);
    EXPECT_FALSE(seq.isEmpty());
    // No step is current until the sequence is started.
    EXPECT_EQ(seq.getSeqElem(), nullptr);

    // Starting applies the first state at once, which is why A is already high.
    seq.setIterToStart();
    EXPECT_TRUE(vi->getLevel("A"));
    EXPECT_EQ(seq.incrIter(5, 0, 0, false), valveSeq::kWaiting);
    EXPECT_EQ(seq.getSeqElem()->getStateID(), 1);
    // Passing moves to state 2 and applies it, raising B and dropping A.
    EXPECT_EQ(seq.incrIter(11, 0, 0, false), valveSeq::kPassed);
    EXPECT_EQ(seq.getSeqElem()->getStateID(), 2);
    EXPECT_TRUE(vi->getLevel("B"));
    EXPECT_FALSE(vi->getLevel("A"));
    fake.requests.clear();
    // The acknowledgement passes state 2; the next element is the terminator, so the sequence ends
    // without applying any state, and later calls keep answering kEnded.
    EXPECT_EQ(seq.incrIter(0, 0, 0, true), valveSeq::kEnded);
    EXPECT_EQ(seq.getSeqElem(), nullptr);
    EXPECT_TRUE(fake.requests.empty());  // the ending call drives nothing
    EXPECT_EQ(seq.incrIter(0, 0, 0, true), valveSeq::kEnded);

    // A command step answers 3 on every call and stays current.
    valveSeq cmd(s.get(), valveSeq::FLSH, "Flush");
    cmd.addSeqElem(1)->setCommand(valveSeqElement::RESET_ALL);
    cmd.addSeqElem(-1);
    cmd.setIterToStart();
    // A command step is not advanced, even with an acknowledgement.
    EXPECT_EQ(cmd.incrIter(100, 0, 0, false), valveSeq::kCommand);
    EXPECT_EQ(cmd.incrIter(100, 0, 0, true), valveSeq::kCommand);
    EXPECT_EQ(cmd.getSeqElem()->getStateID(), 1);

    // A waiting step whose state has a pulsed valve pulses it on every call.
    valveSeq pulsed(s.get(), valveSeq::CAL, "Cal");
    pulsed.addSeqElem(3)->setTimeGT(60);
    pulsed.addSeqElem(-1);
    pulsed.setIterToStart();
    sleeps.clear();
    // State 3 pulses C, so each waiting call applies it again and asks for one sleep, three in
    // all.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pulsed.incrIter(i, 0, 0, false), valveSeq::kWaiting);
    EXPECT_EQ(sleeps.size(), 3u);

    valveSeq empty(s.get(), valveSeq::CAL, "Cal");
    empty.addSeqElem(-1);
    // A sequence holding only the terminator counts as empty.
    EXPECT_TRUE(empty.isEmpty());
}

}  // namespace

/*
 * Builds the valve interface, the state table and the twelve sequences, fills the sequences from
 * the sequence file and then runs one flow's flush, measure and calibration sequences as a cycle.
 * readData_ must run before setFlowRate, because setFlowRate reports empty sequences, and begin
 * (or initIterPtr) must run before update moves anything. update advances the current step at most
 * once a second through valveSeq::incrIter and moves through the cycle by its result. walkCycle_
 * replays the cycle without the hardware, so that whyNoRow and whereCycleStops can say where no
 * data row would be written. The accessors read the current step through currentStep_, which
 * treats the null step that ends each sequence as no step.
 */
#include "gas/valvecontroller.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <utility>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "gas/textrule.h"
#include "gas/valveinterface.h"
#include "platform/system/clock.h"

namespace {

// kInf is the limit of a step that does not end by time (TIMEGT or prompt count-down), so that
// step waits for an acknowledgement. kNaN is the prompt time reported when there is no current
// step.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A sequence file line starts with one of these keys, compared exactly. Its index f puts the
// line's sequences at sequences[f*3] to sequences[f*3+2]. BATCH0 and BATCH1 carry the same
// sequence names.
const char* const kFlowKeys[4] = {"SLOW", "FAST", "BATCH0", "BATCH1"};
const char* const kSeqNames[4][3] = {  // by flow, then Measure, Flush, Cal
    {"Measure", "Flush", "Cal"},
    {"Fast Measure", "Fast Flush", "Fast Cal"},
    {"Batch Measure", "Batch Flush", "Batch Cal"},
    {"Batch Measure", "Batch Flush", "Batch Cal"}};

int flowIndex(const std::string& key) {
    for (int i = 0; i < 4; ++i) {
        if (key == kFlowKeys[i]) return i;
    }
    return -1;
}

// Slot of a sequence within its flow's three: Measure, Flush, Cal.
int slotOf(valveSeq::seqType type) { return type == valveSeq::MSR ? 0 : type == valveSeq::FLSH ? 1 : 2; }

}  // namespace

// lastStepTime starts at construction time, so an update without acknowledge or jump in the first
// second after construction does nothing.
valveController::valveController(VRELDAQType* pSIn, std::string dirIn, std::string interfaceFileIn,
                                 std::string stateFileIn, std::string sequenceFileIn, valveSeq::flowRate flow,
                                 valveStateDef::Sleeper sleep)
    : pS(pSIn),
      dir(std::move(dirIn)),
      interfaceFile(std::move(interfaceFileIn)),
      stateFile(std::move(stateFileIn)),
      sequenceFile(std::move(sequenceFileIn)) {
    lastStepTime = latestCallTime = nowMicroseconds_();
    valves = std::make_unique<valveInterface>(pS, dir, interfaceFile);
    stateDef = std::make_unique<valveStateDef>(valves.get(), dir, stateFile, std::move(sleep));
    // The order Measure, Flush, Cal matches slotOf, so sequences[f*3+k] is the slot that readData_
    // and getSeq compute.
    const valveSeq::seqType types[3] = {valveSeq::MSR, valveSeq::FLSH, valveSeq::CAL};
    for (int f = 0; f < 4; ++f) {
        for (int k = 0; k < 3; ++k) {
            sequences[f * 3 + k] = std::make_unique<valveSeq>(stateDef.get(), types[k], kSeqNames[f][k]);
        }
    }
    // Sequences must be loaded before setFlowRate checks them for steps.
    readData_();
    setFlowRate(flow);
}

valveController::~valveController() = default;

std::int64_t valveController::nowMicroseconds_() {
    return static_cast<std::int64_t>(std::llround(vrel::clock::current().monotonicSeconds() * 1e6));
}

// The words of a line are flow key, sequence key (any case), state, condition and values. For
// example "SLOW MSR 5 TIMEGT 30" appends a step in state 5 to sequences[0], and that step ends
// after 30. A line that is refused, or has an unknown condition, adds no step.
void valveController::readData_() {
    const std::string path = dir + "/" + sequenceFile;
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        const auto& w = line.words;
        const int flow = flowIndex(line.key);
        if (flow < 0) {
            std::cerr << "Invalid flow setting." << std::endl;
            return;
        }
        const std::string seqKey = w.size() > 1 ? vrel::upperCase(w[1]) : std::string();
        valveSeq::seqType type;
        if (seqKey == "FLSH") type = valveSeq::FLSH;
        else if (seqKey == "MSR") type = valveSeq::MSR;
        else if (seqKey == "CAL") type = valveSeq::CAL;
        else {
            std::cerr << "Invalid " << kFlowKeys[flow] << " seq key." << std::endl;
            return;
        }
        int state = 0;
        if (w.size() < 3 || !vrel::parseInt(w[2], state) || !valveStateDef::validState(state)) {
            refuse("the state number must be 0 to 39");
            return;
        }
        if (w.size() < 4) {
            refuse("no condition");
            return;
        }
        // The sequence is picked only after the state and condition have been checked, so a
        // refused line never touches it.
        valveSeq& seq = *sequences[flow * 3 + slotOf(type)];
        auto add = [&] {
            valveSeqElement* step = seq.addSeqElem(state);
            step->setSourceLine(line.number);
            return step;
        };
        // A time below 0, or one beyond any run, does not end by time: the
        // step ends only when acknowledged (an operator's answer, or the
        // completion of a calibration).
        auto untimed = [](double x) { return x < 0.0 || x > kMaxStepSeconds ? kInf : x; };
        const std::string condition = vrel::upperCase(w[3]);
        auto number = [&](std::size_t i, double& x) {
            if (w.size() <= i || !vrel::parseDouble(w[i], x) || std::isnan(x)) {
                refuse("the value must be a number");
                return false;
            }
            return true;
        };
        // The value is parsed before add(), so a value that is not a number leaves the sequence
        // unchanged. Pressure limits are kept as given. Only TIMEGT maps out-of-range times to
        // kInf.
        if (condition == "TIMEGT" || condition == "PRESSGT" || condition == "PRESSLT") {
            double x = 0.0;
            if (!number(4, x)) return;
            valveSeqElement* step = add();
            if (condition == "TIMEGT") step->setTimeGT(untimed(x));
            else if (condition == "PRESSGT") step->setPressGT(x);
            else step->setPressLT(x);
        } else if (condition == "PRMPT") {
            if (w.size() < 5) {
                refuse("no prompt kind");
                return;
            }
            const std::string& kind = w[4];
            using E = valveSeqElement;
            // The prompt text is every word after the kind. With a timer it starts one word later,
            // because w[5] holds the count-down.
            if (kind == "CLICK_TO_CONTINUE") {
                add()->setPromptUser(E::CLICK_TO_CONTINUE, vrel::gas::joinText(w, 5), kInf);
            } else if (kind == "CLICK_TO_CONTINUE_WITH_TIMER") {
                double countDown = 0.0;
                if (!number(5, countDown)) return;
                // Below 0 it has run out at once; beyond any run the notice
                // counts nothing down.
                if (countDown > kMaxStepSeconds) countDown = kInf;
                add()->setPromptUser(E::CLICK_TO_CONTINUE_WITH_TIMER, vrel::gas::joinText(w, 6), countDown);
            } else if (kind == "CALIBRATE") {
                add()->setPromptUser(E::CALIBRATE, vrel::gas::joinText(w, 5), kInf);
            } else if (kind == "PROMPT_TO_SAVE_BATCH_RESULTS") {
                add()->setPromptUser(E::PROMPT_TO_SAVE_BATCH_RESULTS, vrel::gas::joinText(w, 5), kInf);
            } else if (kind == "BATCH_W_KEZ") {
                // These two kinds ignore any further words and carry a fixed text and the value
                // 100.
                add()->setPromptUser(E::BATCH_W_KEZ, "BATCH with Kez", 100.0);
            } else if (kind == "SAVE_BATCH_RESULTS") {
                add()->setPromptUser(E::SAVE_BATCH_RESULTS, "SAVE_BATCH_RESULTS", 100.0);
            }
        } else if (condition == "CMD") {
            if (w.size() < 5) {
                refuse("no command");
                return;
            }
            if (w[4] == "RESET_ALL") add()->setCommand(valveSeqElement::RESET_ALL);
            else std::cerr << "CMD not defined." << std::endl;
        }
    });
    // A missing file and a file with no valid step are reported apart. Either way every sequence
    // holds only the terminator added below.
    if (!opened) {
        std::cerr << "Can't open valve sequence file " << path << "; every sequence is empty." << std::endl;
    } else {
        std::size_t steps = 0;
        for (const auto& seq : sequences) steps += seq->size();
        if (steps == 0) std::cerr << path << " defines no sequence step; every sequence is empty." << std::endl;
    }
    // The -1 (null-state) step goes last in every sequence, empty ones too. walkCycle_ and
    // currentStep_ read it as the end of the sequence.
    for (auto& seq : sequences) seq->addSeqElem(-1);
}

namespace {

// Index of a flow's three sequences: SLOW 0, FAST 1, BATCH0 2 (also for 3), BATCH1 3; -1 for none.
int flowOf(valveSeq::flowRate flow) {
    // Switches on the enum's int values. For example, flow 2 gives f = 1, the FAST sequences at
    // indexes 3 to 5. The values 3 and 6 share the BATCH0 sequences.
    switch (static_cast<int>(flow)) {
        case 0: return 0;
        case 2: return 1;
        case 3:
        case 6: return 2;
        case 7: return 3;
        default: return -1;
    }
}

}  // namespace

const valveSeq* valveController::getSeq(valveSeq::flowRate flow, valveSeq::seqType type) const {
    const int f = flowOf(flow);
    return f < 0 ? nullptr : sequences[f * 3 + slotOf(type)].get();
}

// currSeq is left alone, so the running sequence finishes before the new cycle takes over. With a
// flow that maps to no sequences the cycle stays empty, and the next startAt_ clears currSeq.
void valveController::setFlowRate(valveSeq::flowRate flow) {
    currFlowRate = flow;
    cycle.clear();
    const int f = flowOf(flow);
    if (f < 0) {
        std::cerr << "Valve flow " << static_cast<int>(flow) << " has no valve sequences." << std::endl;
        return;
    }
    // Flush, measure, calibration.
    for (int slot : {1, 0, 2}) {
        const int i = f * 3 + slot;
        cycle.push_back(sequences[i].get());
        if (sequences[i]->isEmpty() && !reportedEmpty[i]) {
            reportedEmpty[i] = true;
            std::cerr << "Valve sequence " << kFlowKeys[f] << " " << sequences[i]->getName()
                      << " has no steps; the cycle passes over it." << std::endl;
        }
    }
    // The start-up ends on a cycle that writes no row; a flow chosen later
    // (the setup screen) is said once.
    if (started && !reportedNoRow[f]) {
        std::string why = whyNoRow();
        if (why.empty()) why = whereCycleStops();
        if (!why.empty()) {
            reportedNoRow[f] = true;
            std::cerr << why << std::endl;
        }
    }
}

// Looks for a sequence with steps, going round from pos, so pos may be any value. For example,
// with an empty flush sequence, pos 0 starts measure at position 1. If no sequence has steps (or
// the cycle is empty), nothing is current.
void valveController::startAt_(unsigned pos) {
    for (unsigned tried = 0; tried < cycle.size(); ++tried) {
        const unsigned i = (pos + tried) % cycle.size();
        if (!cycle[i]->isEmpty()) {
            cyclePos = i;
            currSeq = cycle[i];
            currSeq->setIterToStart();
            return;
        }
    }
    if (currSeq != nullptr) currSeq->setIterToNull();
    currSeq = nullptr;
    cyclePos = 0;
    std::cerr << "The active valve cycle has no step; the valves stay as they are." << std::endl;
}

void valveController::initIterPtr() { startAt_(0); }

// started is set first, so that a later setFlowRate reports a cycle that writes no row.
void valveController::begin() {
    started = true;
    initIterPtr();
    resume();
}

void valveController::resume() { restartTimer_(); }

void valveController::update(double pressure, double signal, bool acknowledge, int jump) {
    latestCallTime = nowMicroseconds_();
    if (!acknowledge && jump == -1 && latestCallTime - lastStepTime < 1'000'000) return;
    lastStepTime = latestCallTime;
    // A jump is a cycle position (0 flush, 1 measure, 2 calibration). If that sequence is empty,
    // startAt_ moves on to the next one with steps.
    if (jump >= 0) {
        if (static_cast<std::size_t>(jump) >= cycle.size()) {
            std::cerr << "Valve sequence jump " << jump << " is outside the active cycle." << std::endl;
            return;
        }
        startAt_(static_cast<unsigned>(jump));
        restartTimer_();
        return;
    }
    if (jump != -1 || currSeq == nullptr) return;
    // The step timer gives the time spent in the current step. kEnded moves to the next cycle
    // position, wrapping after the last (from 2 back to 0). kPassed means a later step of the same
    // sequence is now current. kCommand restarts the cycle at position 0. Any other result means
    // the step still waits.
    switch (currSeq->incrIter(stepTimer.currentTime(), pressure, signal, acknowledge)) {
        case valveSeq::kEnded:
            startAt_(cycle.empty() || cyclePos + 1 >= cycle.size() ? 0 : cyclePos + 1);
            restartTimer_();
            break;
        case valveSeq::kPassed: restartTimer_(); break;
        case valveSeq::kCommand:
            startAt_(0);
            restartTimer_();
            break;
        default: noteLongWait_(pressure); break;
    }
}

// Line breaks in the description become blanks, so each message stays on one line.
std::string valveController::stateLabel_(int state) const {
    std::string desc = stateDef->getDesc(state);
    for (char& c : desc)
        if (c == '\n') c = ' ';
    return "valve state " + std::to_string(state) + " (" + desc + ")";
}

namespace {

// Whether a step ends without an answer from the main window: a prompt is
// answered by the operator (a calibration offer at once when none was
// requested), a time ends unless it does not end by time (below 0 or beyond
// any run in the file), and a pressure may pass: only the run can tell.
bool endsOnItsOwn(const valveSeqElement& step) {
    // A step with no condition (-1) never ends on its own. A PRMPT condition without a prompt
    // never ends on its own either. Every other condition, such as a pressure limit, is counted as
    // one that can pass.
    if (step.hasPrompt()) return true;
    switch (step.getCondIndex()) {
        case valveSeqElement::TIMEGT: return std::isfinite(step.getVal());
        case -1: return false;
        default: return step.getCondIndex() != valveSeqElement::PRMPT;
    }
}

}  // namespace

// Visits each (sequence, step) pair at most once and stops at the first repeat. The move bound is
// 3 plus twice all sequence sizes (terminators included). For sizes 3, 4 and 2 that gives 21
// moves. Calibration here means a calibration state that is not a bootstrap state.
valveController::CycleWalk valveController::walkCycle_() const {
    CycleWalk walk;
    // The steps in the order the sequencer runs them when the operator asks
    // for no calibration, until one comes round again.
    auto withSteps = [this](unsigned from) {
        for (unsigned tried = 0; tried < cycle.size(); ++tried) {
            const unsigned i = (from + tried) % cycle.size();
            if (!cycle[i]->isEmpty()) return static_cast<int>(i);
        }
        return -1;
    };
    int pos = withSteps(0);
    if (pos < 0) return walk;
    std::set<std::pair<int, std::size_t>> visited;
    // Whether the step before was in a calibration state: the values of a
    // step after it are the first that are not calibration values, with
    // which the calibration completes.
    bool afterCalibration = false;
    std::size_t i = 0;
    // Every step is visited once; the bound only guards against a cycle
    // of nothing but null steps.
    std::size_t moves = 3;
    for (const valveSeq* seq : cycle) moves += 2 * seq->size();
    while (moves-- > 0) {
        const valveSeqElement* step = cycle[pos]->getStep(i);
        if (step == nullptr || step->isNullState()) {
            pos = withSteps(static_cast<unsigned>(pos) + 1);
            i = 0;
            continue;
        }
        if (!visited.insert({pos, i}).second) break;
        const int state = step->getStateID();
        if (std::find(walk.states.begin(), walk.states.end(), state) == walk.states.end())
            walk.states.push_back(state);
        const bool recorded = stateDef->getRecSig(state);
        // Rows are written from the first recorded state on.
        walk.recorded = walk.recorded || recorded;
        const bool calibrating = stateDef->getCal(state) && !stateDef->getBootstrap(state);
        // A command step goes back to cycle position 0, as update does on kCommand.
        if (step->getCommand() != valveSeqElement::NO_COMMAND) {
            pos = withSteps(0);
            i = 0;
            afterCalibration = calibrating;
            continue;
        }
        const bool acknowledged = afterCalibration && !calibrating && calibrationAcknowledges_;
        // Leaving a calibration state completes the calibration. When calibrationAcknowledges_ is
        // set, this ends the first step that follows, whatever its condition.
        if (!endsOnItsOwn(*step) && !acknowledged) {
            // A recorded step that nothing ends measures for good: rows go on.
            if (!recorded) {
                walk.stop = step;
                walk.stopSequence = cycle[pos];
            }
            break;
        }
        afterCalibration = calibrating;
        ++i;
    }
    return walk;
}

// Causes are checked in order: a flow with no sequences, no step at all, some recorded state
// (nothing to say), a stop before any recorded state, and finally the list of states met. For
// example, states {3, 7, 9} are listed as "3, 7 and 9". cycle[0..2] exist because a valid flow
// gives setFlowRate's three sequences.
std::string valveController::whyNoRow() const {
    const int f = flowOf(currFlowRate);
    if (f < 0)
        return "Valve flow " + std::to_string(static_cast<int>(currFlowRate)) +
               " has no valve sequences: no data row is written.";
    const std::string path = sequencePath();
    const std::string flow = std::string("the ") + kFlowKeys[f] + " cycle";
    const std::string names = cycle[0]->getName() + ", " + cycle[1]->getName() + " and " + cycle[2]->getName();
    const CycleWalk walk = walkCycle_();
    if (walk.states.empty())
        return path + ": " + flow + " has no step (" + names +
               " are empty): no valve state is recorded and no data row is written.";
    if (walk.recorded) return "";
    if (walk.stop != nullptr)
        return path + " line " + std::to_string(walk.stop->getSourceLine()) + ": the " + walk.stopSequence->getName() +
               " step in " + stateLabel_(walk.stop->getStateID()) +
               " never ends: its time is below 0 or beyond any run, and no answer or completed calibration "
               "ends it; " +
               flow + " reaches no recorded valve state before it: no data row is written.";
    std::string list;
    for (std::size_t k = 0; k < walk.states.size(); ++k)
        list += (k == 0 ? "" : k + 1 == walk.states.size() ? " and " : ", ") + std::to_string(walk.states[k]);
    return path + ": " + flow + " (" + names + ") goes through valve state" + (walk.states.size() > 1 ? "s " : " ") +
           list + ", none of which " + statePath() + " makes a recorded state (REC T): no data row is written.";
}

// walkCycle_ breaks at the stop step, so a recorded state here was met before the cycle reaches
// that step.
std::string valveController::whereCycleStops() const {
    const int f = flowOf(currFlowRate);
    if (f < 0) return "";
    const CycleWalk walk = walkCycle_();
    if (!walk.recorded || walk.stop == nullptr) return "";
    return sequencePath() + " line " + std::to_string(walk.stop->getSourceLine()) + ": the " +
           walk.stopSequence->getName() + " step in " + stateLabel_(walk.stop->getStateID()) +
           " never ends: its time is below 0 or beyond any run, and no answer or completed calibration ends it. The " +
           kFlowKeys[f] +
           " cycle writes rows until it reaches this step and stops there for good: from then on no row is "
           "written.";
}

// Reports at most once per step, since restartTimer_ clears longWaitSaid. Prompts, commands,
// recorded states and finite TIMEGT steps are never reported. For example, a PRESSLT step that has
// waited 600 s in a state that is not recorded is reported once, with the limit and the current
// pressure.
void valveController::noteLongWait_(double pressure) {
    const valveSeqElement* step = currentStep_();
    if (longWaitSaid || step == nullptr || step->hasPrompt() ||
        step->getCommand() != valveSeqElement::NO_COMMAND || stateDef->getRecSig(step->getStateID()))
        return;
    const int index = step->getCondIndex();
    if (index == valveSeqElement::TIMEGT && std::isfinite(step->getVal())) return;
    const double waited = stepTimer.currentTime();
    if (waited < kLongWaitSeconds) return;
    longWaitSaid = true;
    std::string what;
    if (index == valveSeqElement::PRESSLT || index == valveSeqElement::PRESSGT)
        what = std::string("for the cell pressure to ") +
               (index == valveSeqElement::PRESSLT ? "fall below " : "rise above ") + vrel::formatDouble(step->getVal()) +
               " Torr (it reads " + vrel::formatDouble(pressure) + " Torr)";
    else
        what = "for an acknowledgement (its time is below 0 or beyond any run)";
    std::cerr << sequencePath() << " line " << step->getSourceLine() << ": the valve sequence " << currSeq->getName()
              << " has waited " << vrel::formatDouble(waited) << " s in " << stateLabel_(step->getStateID()) << " "
              << what << "; no data row is written until the cycle reaches a recorded valve state." << std::endl;
}

// The terminating null step counts as no step. The accessors below then give -1, NO_PROMPT, an
// empty text or NaN.
valveSeqElement* valveController::currentStep_() const {
    if (currSeq == nullptr) return nullptr;
    valveSeqElement* step = currSeq->getSeqElem();
    return step != nullptr && !step->isNullState() ? step : nullptr;
}

int valveController::currentStateID() const {
    const valveSeqElement* step = currentStep_();
    return step != nullptr ? step->getStateID() : -1;
}

valveSeqElement::promptType valveController::promptUser() const {
    const valveSeqElement* step = currentStep_();
    return step != nullptr ? step->getPromptType() : valveSeqElement::NO_PROMPT;
}

std::string valveController::promptMessage() const {
    const valveSeqElement* step = currentStep_();
    return step != nullptr ? step->getPromptText() : std::string();
}

double valveController::getPromptExpTime() const {
    const valveSeqElement* step = currentStep_();
    return step != nullptr ? step->getVal() : kNaN;
}

// Reads and clears the flag, so each requestCal is answered true only once.
bool valveController::calRequested() {
    const bool requested = calRequest;
    calRequest = false;
    return requested;
}

bool valveController::isBootstrap() const { return stateDef->getBootstrap(currentStateID()); }
bool valveController::isRecSig() const { return stateDef->getRecSig(currentStateID()); }
bool valveController::isCal() const { return stateDef->getCal(currentStateID()); }
std::string valveController::getDesc() const { return stateDef->getDesc(currentStateID()); }

void valveController::simNewPress(double& pressure) const {
    const valveSeqElement* step = currentStep_();
    const int index = step != nullptr ? step->getCondIndex() : -1;
    if (index == 2) pressure *= 0.9;
    else if (index == 3) pressure += 5.0;
}

#include "gas/valvecontroller.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "gas/textrule.h"
#include "gas/valveinterface.h"
#include "platform/system/clock.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    const valveSeq::seqType types[3] = {valveSeq::MSR, valveSeq::FLSH, valveSeq::CAL};
    for (int f = 0; f < 4; ++f) {
        for (int k = 0; k < 3; ++k) {
            sequences[f * 3 + k] = std::make_unique<valveSeq>(stateDef.get(), types[k], kSeqNames[f][k]);
        }
    }
    readData_();
    setFlowRate(flow);
}

valveController::~valveController() = default;

std::int64_t valveController::nowMicroseconds_() {
    return static_cast<std::int64_t>(std::llround(vrel::clock::current().monotonicSeconds() * 1e6));
}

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
        valveSeq& seq = *sequences[flow * 3 + slotOf(type)];
        const std::string condition = vrel::upperCase(w[3]);
        auto number = [&](std::size_t i, double& x) {
            if (w.size() <= i || !vrel::parseDouble(w[i], x) || std::isnan(x)) {
                refuse("the value must be a number");
                return false;
            }
            return true;
        };
        if (condition == "TIMEGT" || condition == "PRESSGT" || condition == "PRESSLT") {
            double x = 0.0;
            if (!number(4, x)) return;
            valveSeqElement* step = seq.addSeqElem(state);
            if (condition == "TIMEGT") step->setTimeGT(x < 0.0 ? kInf : x);
            else if (condition == "PRESSGT") step->setPressGT(x);
            else step->setPressLT(x);
        } else if (condition == "PRMPT") {
            if (w.size() < 5) {
                refuse("no prompt kind");
                return;
            }
            const std::string& kind = w[4];
            using E = valveSeqElement;
            if (kind == "CLICK_TO_CONTINUE") {
                seq.addSeqElem(state)->setPromptUser(E::CLICK_TO_CONTINUE, vrel::gas::joinText(w, 5), kInf);
            } else if (kind == "CLICK_TO_CONTINUE_WITH_TIMER") {
                double countDown = 0.0;
                if (!number(5, countDown)) return;
                seq.addSeqElem(state)->setPromptUser(E::CLICK_TO_CONTINUE_WITH_TIMER, vrel::gas::joinText(w, 6),
                                                     countDown);
            } else if (kind == "CALIBRATE") {
                seq.addSeqElem(state)->setPromptUser(E::CALIBRATE, vrel::gas::joinText(w, 5), kInf);
            } else if (kind == "PROMPT_TO_SAVE_BATCH_RESULTS") {
                seq.addSeqElem(state)->setPromptUser(E::PROMPT_TO_SAVE_BATCH_RESULTS, vrel::gas::joinText(w, 5), kInf);
            } else if (kind == "BATCH_W_KEZ") {
                seq.addSeqElem(state)->setPromptUser(E::BATCH_W_KEZ, "BATCH with Kez", 100.0);
            } else if (kind == "SAVE_BATCH_RESULTS") {
                seq.addSeqElem(state)->setPromptUser(E::SAVE_BATCH_RESULTS, "SAVE_BATCH_RESULTS", 100.0);
            }
        } else if (condition == "CMD") {
            if (w.size() < 5) {
                refuse("no command");
                return;
            }
            if (w[4] == "RESET_ALL") seq.addSeqElem(state)->setCommand(valveSeqElement::RESET_ALL);
            else std::cerr << "CMD not defined." << std::endl;
        }
    });
    if (!opened) {
        std::cerr << "Can't open valve sequence file " << path << "; every sequence is empty." << std::endl;
    } else {
        std::size_t steps = 0;
        for (const auto& seq : sequences) steps += seq->size();
        if (steps == 0) std::cerr << path << " defines no sequence step; every sequence is empty." << std::endl;
    }
    for (auto& seq : sequences) seq->addSeqElem(-1);
}

namespace {

// Index of a flow's three sequences: SLOW 0, FAST 1, BATCH0 2 (also for 3), BATCH1 3; -1 for none.
int flowOf(valveSeq::flowRate flow) {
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
}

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

void valveController::begin() {
    initIterPtr();
    resume();
}

void valveController::resume() { restartTimer_(); }

void valveController::update(double pressure, double signal, bool acknowledge, int jump) {
    latestCallTime = nowMicroseconds_();
    if (!acknowledge && jump == -1 && latestCallTime - lastStepTime < 1'000'000) return;
    lastStepTime = latestCallTime;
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
        default: break;
    }
}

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

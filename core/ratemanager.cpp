#include "core/ratemanager.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/filewrite.h"
#include "core/keywordfile.h"
#include "core/numparse.h"

namespace {

const char* const kRateTexts[16] = {"1000s", "500s", "200s", "100s", "75s", "50s", "25s",  "20s",
                                    "10s",   "5s",   "2s",   "1s",   "0.5s", "0.2s", "0.1s", "0.05s"};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

RateManager::RateManager(std::string dir, std::string fileName)
    : dir_(std::move(dir)),
      fileName_(std::move(fileName)),
      // Used only while the table offers no rate at all, so that every query
      // still has an answer: one spectrum, one fit, a short fit.
      fallback_(Rate::R1S, 1, 1, 3, 10, 1, "", "") {
    const std::string path = dir_ + "/" + fileName_;
    vrel::removeStaleTemporaries(path);
    std::ifstream in;
    if (!vrel::openTextFile(in, path)) {
        std::cerr << "Can't open " << path << std::endl;
    } else {
        readData_(in);
    }
    entryIndex_.fill(0);
    if (!flows_[FAST].empty()) entryIndex_[FAST] = static_cast<int>(flows_[FAST].size()) - 1;

    if (currentRate_ < 0 || currentRate_ >= static_cast<int>(flows_[currentFlow_].size())) {
        // No usable marked line: take the first flow that has rates, at its entry rate.
        bool found = false;
        for (int f = 0; f < kFlows && !found; ++f) {
            if (!flows_[f].empty()) {
                currentFlow_ = static_cast<flowRate>(f);
                currentRate_ = entryIndex_[f];
                found = true;
            }
        }
        if (found) {
            std::cerr << path << " marks no usable rate; using " << flowNames_[currentFlow_] << " "
                      << rateID2str_(current_().getID()) << "." << std::endl;
        } else {
            currentFlow_ = FAST;
            currentRate_ = 0;
            std::cerr << path << " holds no rate; using one spectrum and one fit per point." << std::endl;
        }
    }
}

void RateManager::readData_(std::istream& in) {
    bool marked = false;
    vrel::readKeywordLines(in, [&](const vrel::KeywordLine& line) {
        const auto& words = line.words;
        if (line.key == "ICON_ROOT") {
            iconRoot_ = words.size() > 1 ? words[1] : std::string();
            return;
        }
        int flow = -1;
        for (int f = 0; f < kFlows; ++f) {
            if (line.key == flowNames_[f]) flow = f;
        }
        if (flow < 0) return;

        // FLOW ENBL RATE NAVG NFIT eITERS ITERS STRIDE ICON; further words are ignored.
        int value[5] = {};
        bool ok = words.size() >= 9;
        for (int i = 0; i < 5 && ok; ++i) ok = vrel::parseInt(words[3 + i], value[i]);
        if (!ok) {
            std::cerr << "Rate line \"" << line.text << "\" is incomplete; ignored." << std::endl;
            return;
        }
        // Counts of spectra, fits and iterations and the stride cannot be
        // negative, and a point needs at least one spectrum and one fit.
        static constexpr const char* kColumns[5] = {"NAVG", "NFIT", "eITERS", "ITERS", "STRIDE"};
        static constexpr int kLeast[5] = {1, 1, 0, 0, 1};
        for (int i = 0; i < 5; ++i) {
            if (value[i] < kLeast[i]) {
                vrel::refuseLine(dir_ + "/" + fileName_, line,
                                 std::string(kColumns[i]) + " " + std::to_string(value[i]) + " is below " +
                                     std::to_string(kLeast[i]) + "; the rate is not offered");
                return;
            }
        }
        flows_[flow].push_back(std::make_unique<Rate>(str2RateID_(words[2]), value[0], value[1], value[2],
                                                      value[3], value[4], iconRoot_, words[8]));
        if (words[1] == "y" || words[1] == "Y") {
            currentFlow_ = static_cast<flowRate>(flow);
            currentRate_ = static_cast<int>(flows_[flow].size()) - 1;
            marked = true;
        }
    });
    if (!marked) currentRate_ = -1;
}

Rate::rateID RateManager::str2RateID_(std::string text) const {
    text = lower(std::move(text));
    for (int i = 0; i < 16; ++i) {
        if (text == kRateTexts[i]) return static_cast<Rate::rateID>(i);
    }
    std::cerr << "Trying to use an undefined rate ID." << std::endl;
    return Rate::R1000S;
}

std::string RateManager::rateID2str_(Rate::rateID id) const {
    const int i = static_cast<int>(id);
    return (i >= 0 && i < 16) ? kRateTexts[i] : kRateTexts[0];
}

const Rate& RateManager::current_() const {
    const auto& list = flows_[currentFlow_];
    if (currentRate_ >= 0 && currentRate_ < static_cast<int>(list.size())) return *list[currentRate_];
    return fallback_;
}

bool RateManager::isFlowAllowed(flowRate flow) const {
    return flow >= 0 && flow < kFlows && !flows_[flow].empty();
}

void RateManager::changeFlow(flowRate flow) {
    if (flow < 0 || flow >= kFlows || flow == currentFlow_) return;
    currentFlow_ = flow;
    currentRate_ = entryIndex_[flow];
    writeData();
}

bool RateManager::canRaiseRate() const { return currentRate_ > 0; }

bool RateManager::canLowerRate() const {
    return currentRate_ < static_cast<int>(flows_[currentFlow_].size()) - 1;
}

void RateManager::raiseRate() {
    if (!canRaiseRate()) return;
    --currentRate_;
    writeData();
}

void RateManager::lowerRate() {
    if (!canLowerRate()) return;
    ++currentRate_;
    writeData();
}

std::string RateManager::tableText() const {
    // Each rate keeps the icon root in force where its line was read. The
    // root line at the top is the first rate's; a rate read under another
    // root gets its own root line, and the last root line leaves the table's
    // root as it is, so the table reads back exactly as it stands.
    std::string inForce = iconRoot_;
    for (const auto& list : flows_) {
        if (!list.empty()) {
            inForce = list.front()->getIconRoot();
            break;
        }
    }
    std::ostringstream out;
    out << "# Rate settings\n"
        << "#\n"
        << "ICON_ROOT\t" << inForce << "\n"
        << "# FLOW\tENBL\tRATE\tNAVG\tNFIT\teITERS\tITERS\tSTRIDE\tICON\n"
        << "# " << std::string(73, '-') << "\n";
    for (int f = 0; f < kFlows; ++f) {
        for (std::size_t i = 0; i < flows_[f].size(); ++i) {
            const Rate& r = *flows_[f][i];
            if (r.getIconRoot() != inForce) {
                inForce = r.getIconRoot();
                out << "ICON_ROOT\t" << inForce << "\n";
            }
            const bool mark = f == currentFlow_ && static_cast<int>(i) == currentRate_;
            out << flowNames_[f] << "\t" << (mark ? "y" : ".") << "\t" << rateID2str_(r.getID()) << "\t"
                << r.getNAvg() << "\t" << r.getNFits() << "\t" << r.getEstIters() << "\t" << r.getNIters() << "\t"
                << r.getMrqcofStride() << "\t" << r.getIconFile() << "\t\n";
        }
        out << "\n";
    }
    if (inForce != iconRoot_) out << "ICON_ROOT\t" << iconRoot_ << "\n";
    return out.str();
}

bool RateManager::writeData() {
    bool any = false;
    for (const auto& list : flows_) any = any || !list.empty();
    if (!any) return false;  // nothing was read: keep whatever file is there
    return vrel::writeFileIfChanged(dir_ + "/" + fileName_, tableText());
}

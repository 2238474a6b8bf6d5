// The rig of the valve-prompt and calibration tests: a scripted valve
// sequencer that records every answer, fitters and spectrum models that
// record what the calibration hands them, a scratch folder, and a scripted
// operator that answers each dialog the main window shows.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cycle/prompts.h"
#include "app/vrelwin.h"
#include "fit/fitfactoryabstractclass.h"
#include "lines/spectraabstractclass.h"
#include "screens/entercaldataform.h"
#include "screens/yesnoquery_c.h"
#include "tests/qt_app.h"
#include "tests/core/testutil.h"

namespace promptrig {

// ---- sequencer -----------------------------------------------------------------

struct Step {
    int code = 0;
    std::string text;
    double timeout = 0.0;
};

struct Answer {
    double pressure;
    double signal;
    bool acknowledge;
    int jump;
    bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << "{" << a.pressure << ", " << a.signal << ", " << a.acknowledge << ", " << a.jump << "}";
}

// Three sequences (flush, measure, cal) of scripted steps, run as the valve
// controller runs them: an acknowledge moves to the next step, past the last
// one to the next sequence (after cal, flush); a jump starts sequence 0, 1
// or 2 at its first step. Timed steps (no answer) stay where they are.
class ScriptedSequencer : public PromptSequencer {
public:
    std::array<std::vector<Step>, 3> sequences;
    int seq = 1;  // starts in the measure sequence
    std::size_t pos = 0;
    bool request = false;
    std::vector<Answer> answers;

    int promptUser() override { return current() != nullptr ? current()->code : 0; }
    std::string promptMessage() override { return current() != nullptr ? current()->text : std::string(); }
    double getPromptExpTime() override { return current() != nullptr ? current()->timeout : 0.0; }
    bool calRequested() override {
        const bool r = request;
        request = false;
        return r;
    }
    void update(double pressure, double signal, bool acknowledge, int jump) override {
        answers.push_back({pressure, signal, acknowledge, jump});
        if (jump >= 0) {
            seq = jump;
            pos = 0;
        } else if (acknowledge) {
            if (++pos >= sequences[static_cast<std::size_t>(seq)].size()) {
                seq = (seq + 1) % 3;
                pos = 0;
            }
        }
    }
    bool inCalSequence() override { return seq == 2; }

    const Step* current() const {
        const auto& s = sequences[static_cast<std::size_t>(seq)];
        return pos < s.size() ? &s[pos] : nullptr;
    }
};

// ---- fitters and models ---------------------------------------------------------

// Every calibration call a fitter receives, in order.
struct FitterCall {
    std::string what;  // "gas(basis)", "gas(molecules)", "coefficients(total, delta)", "coefficients(molecules)"
    std::map<std::string, double> basis;
    std::map<moleculeName, double> molecules;
    double total = 0.0, delta = 0.0;
};

class RecordingFitter : public fitFactoryAbstractClass {
public:
    std::vector<FitterCall> calls;
    // When set, every calibration call of this fitter is noted there too,
    // under `name`, so that the order across fitters shows.
    std::vector<std::string>* journal = nullptr;
    std::string name;

    void setCalCoefficients(double total, double delta) override {
        calls.push_back({"coefficients(total, delta)", {}, {}, total, delta});
    }
    std::map<moleculeName, double> setCalCoefficients(std::map<moleculeName, double> m) override {
        calls.push_back({"coefficients(molecules)", {}, m, 0.0, 0.0});
        if (journal != nullptr) {
            for (const auto& entry : m) journal->push_back(name + ":" + std::to_string(static_cast<int>(entry.first)));
        }
        return m;
    }
    std::map<std::string, double> setCalCoefficients(std::map<std::string, double> m) override { return m; }
    void setCalGasConcentrations(std::map<std::string, double> m) override {
        calls.push_back({"gas(basis)", m, {}, 0.0, 0.0});
    }
    void setCalGasConcentrations1(std::map<std::string, double>) override {}
    void setCalGasConcentrations(std::map<moleculeName, double> m) override {
        calls.push_back({"gas(molecules)", {}, m, 0.0, 0.0});
    }

    std::vector<double> getSTLParams(bool) override { return {}; }
    void pts2GHz() override {}
    double pts2GHz0(int) override { return 0.0; }
    double GHz2pts(double) override { return 0.0; }
    int getVRELStructData() override { return 0; }
    void setShiftFitWindow(bool) override {}
    void fitSpectra(std::vector<double>&, std::vector<double>&, std::vector<double>&, bool, bool, bool, int, int, int,
                    bool) override {}
    void nrEtalonLoop(int) override {}
    std::map<std::string, double> getConcentrations() override { return {}; }
    int getSpectraStart() override { return 0; }
    int getSpectraLength() override { return 0; }
    double getSpectraOffset() override { return 0.0; }
    void CorrectTauForGA() override {}
    double etalonDeviation() override { return 0.0; }
    void adjustEtalon(double) override {}
    void resetEtalon() override {}
    double getEtalonStretch() override { return 0.0; }
    void AvgStdev(const std::deque<double>&, double&, double&) override {}
    void setConcMap(std::map<std::string, double>) override {}
    void setWaterConc(double) override {}
    void updateAllConcDependence() override {}
    double getLockPeakPos() override { return 0.0; }
    bool XRunAway(int) override { return false; }
};

// A spectrum model that only answers the calibration entry's questions.
class CalValuesModel : public SpectraAbstractClass {
public:
    std::map<std::string, double> calConc;
    std::vector<std::string> basisNames;

    std::map<std::string, double> getCalConc() override { return calConc; }
    std::vector<std::string> gettype() override { return basisNames; }

    std::vector<bool> getFitFlags() override { return {}; }
    std::vector<double> getParams(bool) override { return {}; }
    std::vector<std::string> getParamNames() override { return {}; }
    std::vector<bool> getPrintFlag() override { return {}; }
    void setPTTT(double, double, double, double, double) override {}
    void resetBaseline() override {}
    void resetSpectra() override {}
    void resetSpectraFeedForward() override {}
    double f(double, int) override { return 0.0; }
    void resetFitFlagsOnly() override {}
    double baseline_f(double, int) override { return 0.0; }
    double baseline_fest(double, int) override { return 0.0; }
    baseline* getBaseline() override { return nullptr; }
    void shiftPeaks(double) override {}
    void setParams(const NRVec<double>&) override {}
    void funcs(const double, const int, const NRVec<double>&, double&, NRVec<double>&, const NRVec<bool>&) override {}
    void skew() override {}
    void writeCalData() override {}
    std::map<std::string, std::string> getCalTime(int) override { return {}; }
    double getSimCelsius() override { return 0.0; }
    double getSimTorr() override { return 0.0; }
    double getSimTau() override { return 0.0; }
    void resetEverything(double) override {}
    void updateAllConcDependence(std::map<std::string, double>, double) override {}
    bool twoFit() override { return false; }
    void getFitWindow(int&, int&, int) override {}
    void set_xx_slave_(int) override {}
};

// ---- scratch folder ----------------------------------------------------------------

// A private scratch folder, removed with its contents. The fixtures build it
// first, so it also makes the application object before the main window (a
// window) is built.
struct Scratch : ScratchDir {
    Scratch() { vrel::test::qtApp(); }
};

// ---- scripted operator ---------------------------------------------------------------

// What one dialog showed when it came up.
struct Shown {
    std::string kind;  // "question" or "entry"
    std::string label1, label2, ok, cancel;
    bool cancelShown = false;
    int okLeft = 0;
    double timeout = 0.0;
};

// Answers the main window's dialogs in turn. A question is answered by its
// script entry ("ok", "cancel", "late ok": OK after the count-down expired,
// "none": closed without a button); an entry form by a function that edits
// and reads the form, then OK. Uninstalled when it goes.
class Operator {
public:
    std::deque<std::string> answers;
    std::deque<std::function<void(TEnterCalData&)>> entries;
    std::vector<Shown> shown;
    // Called with each question before it is answered.
    std::function<void(TYesNoQuery&)> inspectQuestion;

    Operator() {
        vrel::test::qtApp();
        clx::TForm::SetModalHandler([this](clx::TForm& form) { answer(form); });
    }
    ~Operator() { clx::TForm::SetModalHandler(nullptr); }
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    std::vector<std::string> kinds() const {
        std::vector<std::string> k;
        for (const Shown& s : shown) k.push_back(s.kind);
        return k;
    }

private:
    void answer(clx::TForm& form) {
        if (auto* q = dynamic_cast<TYesNoQuery*>(&form)) {
            shown.push_back({"question", q->Label1->Caption(), q->Label2->Caption(), q->OK->text().toStdString(),
                             q->Cancel->text().toStdString(), q->Cancel->isVisibleTo(q), q->OK->x(), 0.0});
            if (inspectQuestion) inspectQuestion(*q);
            const std::string a = answers.empty() ? "ok" : answers.front();
            if (!answers.empty()) answers.pop_front();
            if (a == "ok") q->OKClick();
            if (a == "cancel") q->CancelClick();
            if (a == "late ok") {
                while (!q->Expired()) q->Timer1->Fire();
                q->OKClick();
            }
        } else if (auto* e = dynamic_cast<TEnterCalData*>(&form)) {
            shown.push_back({"entry", e->Title->Caption(), "", "", "", false, 0, 0.0});
            if (!entries.empty()) {
                auto edit = entries.front();
                entries.pop_front();
                edit(*e);
            }
            e->OKButtonClick();
        } else {
            shown.push_back({"other", "", "", "", "", false, 0, 0.0});
        }
    }
};

// One row of the entry form as the operator sees it.
struct RowView {
    bool shown;
    bool boxShown;
    std::string label;
    std::string text;
    bool checked;
    bool operator==(const RowView&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RowView& r) {
    return out << "{" << r.shown << ", " << r.boxShown << ", \"" << r.label << "\", \"" << r.text << "\", "
               << r.checked << "}";
}

inline RowView rowView(TEnterCalData& form, int row) {
    const bool shown = form.rowEdit(row)->isVisibleTo(&form);
    const bool box = form.rowCheckBox(row)->isVisibleTo(&form);
    return {shown, box, shown ? form.rowLabel(row)->Caption() : "", shown ? form.rowEdit(row)->text().toStdString() : "",
            box && form.rowCheckBox(row)->isChecked()};
}

}  // namespace promptrig

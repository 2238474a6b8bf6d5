// One step of a valve sequence: a valve state held until one exit condition
// is met (a time, a pressure or signal threshold, or the operator's
// acknowledgement of a prompt), or a command to the sequencer.
#pragma once

#include <array>
#include <string>

#include "core/stopwatch.h"

class valveStateDef;

class valveSeqElement {
public:
    // The kind of exit condition, and the index of its slot.
    enum condType { TIMEGT = 0, PRESSLT = 1, PRESSGT = 2, SIGLT = 3, SIGGT = 4, PRMPT = 5 };
    enum promptType {
        NO_PROMPT = 0,
        CLICK_TO_CONTINUE = 1,
        CLICK_TO_CONTINUE_WITH_TIMER = 2,
        CALIBRATE = 3,
        PROMPT_TO_SAVE_BATCH_RESULTS = 4,
        BATCH_W_KEZ = 5,
        SAVE_BATCH_RESULTS = 6
    };
    enum valveSeqElemCommand { NO_COMMAND = 0, RESET_ALL = 1 };
    static constexpr int kConditions = 6;

    // State -1 makes the null step that ends every sequence.
    valveSeqElement(valveStateDef* table, int state);

    int getStateID() const { return stateID; }
    bool isNullState() const { return stateID == -1; }

    // Empties every condition slot; leaves prompt and command alone.
    void _resetConditions();
    void setTimeGT(double seconds);
    void setPressLT(double pressure);
    void setPressGT(double pressure);
    void setPromptUser(promptType type, std::string text, double value);
    void setCommand(valveSeqElemCommand command);

    // The first slot holding a number (0 to 5), -1 when there is none.
    int getCondIndex() const;
    // That slot's value; NaN when there is none.
    double getVal() const;
    // Whether the step is done: acknowledged, or its condition holds (strict
    // comparisons; a pressure or signal that is not a number passes the
    // less-than kinds and fails the greater-than kinds).
    bool passCond(double elapsed, double pressure, double signal, bool acknowledge) const;
    // Drives the step's valve state; the null step drives nothing.
    void setValves();

    bool hasPrompt() const { return promptFlag; }
    const std::string& getPromptText() const { return promptText; }
    promptType getPromptType() const { return prompt; }
    valveSeqElemCommand getCommand() const { return command; }
    const cond& getCond(int index) const { return conditions.at(index); }

    // The line of the sequence file that made the step (0 when none did).
    void setSourceLine(int line) { sourceLine = line; }
    int getSourceLine() const { return sourceLine; }

private:
    valveStateDef* table;
    int stateID;
    std::array<cond, kConditions> conditions;
    bool promptFlag = false;
    std::string promptText;
    promptType prompt = NO_PROMPT;
    valveSeqElemCommand command = NO_COMMAND;
    int sourceLine = 0;
};

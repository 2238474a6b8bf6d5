// The results report that ends a batch: per instrument model, lines of the
// averages of the data recorded during the batch, as the save question shows
// them and as they go to the head of the batch file.
#pragma once

#include <array>
#include <string>

class DataLoggerManager;

struct BatchReport {
    // Slots 1 to 5 (lines[0] to lines[4]) of the report that the save
    // question (prompt 4) shows; the report of prompt 6 fills slots 1 and 2.
    std::array<std::string, 5> lines;
    // The slots in the order they are shown and written: 1, 5, 2, 3, 4.
    std::array<std::string, 5> inOutputOrder() const;
    // The question's second text: the lines, then where they will be saved.
    std::string questionText(const std::string& batchFilePath) const;
};

// The report of prompt code 4 (with the model's blank lines) or 6 (for the
// models that report at that prompt too) for a model, from the recorded-signal averages of the
// loggers. A logger missing from the manager (or no manager) leaves its line
// empty, with a message on standard error.
BatchReport formBatchReport(int promptCode, const std::string& model, const DataLoggerManager* loggers);

// One result line: the newest run of recorded-signal entries of the logger of
// `key`, its mean and standard error multiplied by `scale`, and its count,
// through `format` (three conversions: double, double, int).
std::string formResultLine(const DataLoggerManager* loggers, const std::string& key, const char* format,
                           double scale = 1.0);

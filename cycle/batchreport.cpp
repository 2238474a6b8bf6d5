/*
 * Builds the results report that ends a batch for an instrument model. formBatchReport fills each
 * slot the model lists, through formResultLine, from the recorded-signal average of that slot's
 * logger. The BatchReport methods then reorder the five slots for display and add the save path to
 * make the question text.
 */
#include "cycle/batchreport.h"

#include <cstdio>
#include <iostream>

#include "core/instrumentmodels.h"
#include "logging/dataloggermanager.h"

std::array<std::string, 5> BatchReport::inOutputOrder() const {
    return {lines[0], lines[4], lines[1], lines[2], lines[3]};
}

std::string BatchReport::questionText(const std::string& batchFilePath) const {
    std::string text;
    for (const std::string& line : inOutputOrder()) text += line;
    return text + "Results will be saved to\n" + batchFilePath;
}

std::string formResultLine(const DataLoggerManager* loggers, const std::string& key, const char* format,
                           double scale) {
    DataLogger* logger = loggers != nullptr ? loggers->dlfr(key) : nullptr;
    if (logger == nullptr) {
        std::cerr << "No logger " << key << ": its line of the batch results is left out." << std::endl;
        return {};
    }
    // count goes in as -1 and comes back by reference as the number of entries averaged, which
    // fills the format's third conversion.
    int count = -1;
    double mean = 0.0, sd = 0.0, se = 0.0, c95 = 0.0, c99 = 0.0;
    logger->getFlaggedAvg3sigma(count, mean, sd, se, c95, c99, REC_SIG);
    char text[256];
    // The text is cut to 255 characters if the format makes it longer.
    std::snprintf(text, sizeof text, format, mean * scale, se * scale, count);
    return text;
}

BatchReport formBatchReport(int promptCode, const std::string& model, const DataLoggerManager* loggers) {
    BatchReport report;
    const InstrumentModel& row = InstrumentModels::of(model);
    // Prompt 6 gives an all-empty report for models that do not report at batch start.
    if (promptCode == 6 && !row.batchReportAtBatchStart) return report;
    for (const BatchLine& line : row.batchLines) {
        // Slots are numbered from 1, so slot 1 fills lines[0].
        report.lines[static_cast<std::size_t>(line.slot - 1)] =
            formResultLine(loggers, line.logger, line.format.c_str(), line.scale);
    }
    // This runs after the slots are filled, so for these models slots 3 to 5 show as blank lines
    // whatever their loggers held.
    if (promptCode == 4 && row.batchBlankSlots) report.lines[2] = report.lines[3] = report.lines[4] = "\n";
    return report;
}

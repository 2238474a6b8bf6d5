// The end of a batch (prompt codes 4 and 6): the manifold's batch inlet is
// closed, the batch's results are reported, the batch files are kept with
// the report at their head (or, on an explicit Discard, deleted) and the
// next batch files are opened.
#include <QPushButton>

#include <iostream>

#include "app/vrelwin.h"
#include "cycle/batchreport.h"
#include "cycle/loopcontrol.h"
#include "gas/gasmanifold.h"
#include "logging/filehandlemanager.h"
#include "screens/yesnoquery_c.h"

namespace {

// The answers of the save question; the question starts without one.
constexpr int kDiscard = 0;
constexpr int kSave = 1;
constexpr int kNoAnswer = -1;

}  // namespace

void TMainForm::batchReport_(PromptSequencer& seq, int code, const std::string& instName) {
    if (daqRecord.gasManifold != nullptr && manifoldInBatch == 1) {
        daqRecord.gasManifold->updateInBatch(true);
        manifoldInBatch = 0;
    }

    FileHandleManager* files = daqRecord.fileHandleManager;
    const BatchReport report = formBatchReport(code, instName, daqRecord.dataLoggerManager);
    bool save = true;
    if (code == 4) {
        int answer = kNoAnswer;
        {
            TYesNoQuery query(nullptr, &answer, TYesNoQuery::kNoTimeout);
            query.OK->setText("Save");
            query.Cancel->setText("Discard");
            query.Label1->SetCaption(seq.promptMessage());
            // The question on top, so that the lines of results below it
            // do not run into it.
            query.Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            query.Label2->SetCaption(report.questionText(files != nullptr ? files->batchFilePath : std::string()));
            query.ShowModal();
        }
        // Only Discard deletes the batch: a question closed without an
        // answer keeps it.
        save = answer != kDiscard;
        if (answer != kDiscard && answer != kSave)
            std::cerr << "The batch results question closed without an answer: the batch is saved." << std::endl;
    }

    if (files == nullptr) {
        std::cerr << "No data-file manager: the batch results are not written." << std::endl;
    } else {
        if (save) {
            if (code == 4) {
                for (const std::string& line : report.inOutputOrder()) files->writeDataToBatchFiletmp(line);
            } else {
                files->writeDataToBatchFiletmp(report.lines[0]);
                files->writeDataToBatchFiletmp(report.lines[1]);
            }
            files->closeFiles();
        } else {
            files->closeAndDeleteFiles();
        }
        files->openFiles(true);
        writeHeaders(&daqRecord, &dataRecord);
    }
    seq.update(cellPressure_(0.0), kPromptSignal, true, -1);
}

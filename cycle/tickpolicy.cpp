#include "cycle/tickpolicy.h"

#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "gas/gasmanifold.h"
#include "gas/peltierdryer.h"
#include "gas/valvecontroller.h"
#include "io/pressuretemperaturesensors.h"
#include "logging/dataloggermanager.h"

double tickCellPressure(const VRELDAQType* pS, double fallback) {
    PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;
    return sensors != nullptr ? sensors->getPressure(0) : fallback;
}

void runTickPolicy(VRELDAQType* pS, bool onBoard) {
    if (pS->valveController != nullptr) pS->valveController->update(tickCellPressure(pS), 100.0, false, -1);
    if (pS->rateManager != nullptr && pS->gasManifold != nullptr &&
        (pS->rateManager->getFlowRate() == RateManager::SLOW || pS->rateManager->getFlowRate() == RateManager::FAST)) {
        pS->gasManifold->update();
    }
    if (pS->peltierDryer != nullptr) pS->peltierDryer->update();
    if (pS->dataLoggerManager != nullptr && pS->rateManager != nullptr) {
        pS->dataLoggerManager->setNumToAvg(pS->rateManager->getNFits());
    }
    if (!onBoard && pS->valveController != nullptr && pS->pressureTemperatureSensors != nullptr) {
        // The sequencer's simulated pressure for the current step; nothing
        // reads it yet.
        double pressure = pS->pressureTemperatureSensors->getPressure(0);
        pS->valveController->simNewPress(pressure);
    }
}

// Serial settings file: read, rewrite, read back; every setting must come
// back unchanged.
#include <cstddef>
#include <cstdint>

#include "io/serial_setup.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    // `writeInput` returns the full path, which the settings struct takes as its file name.
    const std::string path = writeInput("serial.ini", data, size);
    TSerialSetupParameters first;
    // Defaults come first, so a setting the file lacks holds the same value in both reads.
    SetDefaultSerialSetup(&first);
    first.fileName = path;
    const int status = ReadSerialSetup(&first);
    // Only status -1 stops the target; any other status still goes on to the rewrite.
    if (status == -1) fail("ReadSerialSetup could not open " + path);
    // Saving writes to `first.fileName`, which overwrites the fuzzed file with the rewrite.
    if (SaveSerialSetup(&first) != 0) fail("SaveSerialSetup could not write " + path);

    TSerialSetupParameters again;
    SetDefaultSerialSetup(&again);
    again.fileName = path;
    // Whatever status the fuzzed file gave, the rewritten file must read with status 0.
    expectSame("read status of the rewritten file", 0, ReadSerialSetup(&again));
    // Each setting gets its own named check, and the first difference aborts.
    expectSame("loopback", first.loopback, again.loopback);
    expectSame("port number", first.portNumber, again.portNumber);
    expectSame("baud rate", first.baudRate, again.baudRate);
    expectSame("parity", first.parity, again.parity);
    expectSame("stop bits", first.stopBits, again.stopBits);
    expectSame("message type", first.messageType, again.messageType);
    expectSame("time stamp", first.timeStamp, again.timeStamp);
    expectSame("delimiter", first.delimiter, again.delimiter);
    expectSame("rate", first.rate, again.rate);
    return 0;
}

// X25ViaPAD over a serial port on a pseudo-terminal, against a scripted PAD.
#include <gtest/gtest.h>

TEST(PortScriptPty, X25ViaPADOverASerialPortOnAPty)
{
    // Needs the serial port to open through CPort::StartOpenJobEx, so that
    // "COM2 << X25ViaPAD(Addr = '4711')" loads the script: the serial port's
    // own StartOpenJobEx still answers every script call with 0x10028. The
    // same script runs over the in-memory line in PortScriptTest
    // (ScriptTest.X25ViaPAD*, ScriptTest.OpenRunsTheScript...).
    GTEST_SKIP() << "CSerialPort::StartOpenJobEx refuses script calls instead of using CPort::StartOpenJobEx";
}

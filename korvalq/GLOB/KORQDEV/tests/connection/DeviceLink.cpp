/*
 * Builds the link from the far end inwards: the simulated device on a pty, the serial port on the
 * pty's path, the connection bound to that port. Tests drive the connection and compare what the
 * device logged, which Requests hands out and empties. FirstJobDone uses up the resync beforehand.
 */
#include "connection/DeviceLink.h"

namespace kortest {

void DeviceLink::SetUp()
{
    ASSERT_EQ(sim.StartPty(path), 0);
    ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
    CPort* made = nullptr;
    const std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
    ASSERT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
    port.reset(made);
    ASSERT_EQ(port->Open(""), 0u);
    auto connection = std::make_unique<CKorQDevSerialConnection>();
    ASSERT_EQ(connection->Init(port.get(), CKorQDevSerialConnection::kProtocolId, 1, 0), 0u);
    // Until here a failed step frees the connection with the unique_ptr; from AddConn on the port
    // deletes it.
    conn = connection.release();
    port->AddConn(conn);
    device.ClearReceived();
}

void DeviceLink::TearDown()
{
    // The port goes first, with the simulator still serving the pty; conn dangles from here on.
    port.reset();
    sim.Stop();
}

std::vector<std::string> DeviceLink::Requests()
{
    std::vector<std::string> got = device.Received();
    device.ClearReceived();
    if (!m_ResyncSeen && !got.empty()) {
        m_ResyncSeen = true;
        // One whose answer the job's own cannot look like.
        const bool resync = got.front() == "G00000" || got.front() == "E00000";
        EXPECT_TRUE(resync) << "the line's first job resynchronises, not with " << got.front();
        if (resync)
            got.erase(got.begin());
    }
    return got;
}

void DeviceLink::FirstJobDone()
{
    CGlbMem object;
    object.AddTail(6, "G00000");
    CommResTp record;
    ASSERT_EQ(conn->SendCommand(object, record, 2000), 0u);
    EXPECT_EQ(Requests(), std::vector<std::string>{"G00000"}) << "its own request behind the resync";
}

std::unique_ptr<CFile> DeviceLink::File(const std::string& name, const std::string& content)
{
    testsupport::WriteFile(dir / name, content);
    return std::make_unique<CFile>((dir / name).c_str(), CFile::modeReadWrite);
}

std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    // The i / 251 term breaks the period of 256: byte 256 is 1 where byte 0 is 0, so exchanged or
    // shifted blocks show.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

} // namespace kortest

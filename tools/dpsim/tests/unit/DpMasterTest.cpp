/*
 * Checks the simulated DP master at the level of its C interface, without a port in between. Each
 * test fills a dpn_interface record, passes it to the functions of the loaded library and compares
 * the record with what the simulator itself reports. The record serves as both input and output,
 * so address and length are set again where a call has replaced them. A board has to be
 * initialised before data is exchanged on it. The simulator is one object for the whole process
 * and is therefore cleared around each test.
 */
#include "dpsim/DpMaster.h"

#include "platform/sys/Module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

namespace {

// The library as a port finds it: by its file, through the exported entry.
DPLib* LoadByName()
{
    std::string path = sys::ModulePathOf(reinterpret_cast<const void*>(&dpsim::DpMaster::Instance));
    // The file is the module already in memory, so this yields the same simulator that `sim`
    // refers to, not a second one. The handle is kept open, which keeps the returned interface
    // callable.
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle)
        return nullptr;
    auto get = reinterpret_cast<ZelGetDPLibFn>(dlsym(handle, kDPLibEntry));
    return get ? get() : nullptr;
}

class DpMasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.Clear();
        lib = LoadByName();
        ASSERT_NE(lib, nullptr);
    }
    void TearDown() override { sim.Clear(); }

    // For an init, the data area is a table of modes indexed by slave address, and addresses not
    // named stay zero. The length has to cover the highest address used: 9 covers 0 to 8.
    dpn_interface InitRecord(uint8_t board, std::initializer_list<std::pair<uint8_t, uint8_t>> modes, uint8_t length)
    {
        dpn_interface rec{};
        rec.ref[0] = board;
        rec.ref[1] = DPN_BOARD_MARK;
        rec.length = length;
        for (auto [address, mode] : modes)
            rec.data[address] = mode;
        return rec;
    }

    dpsim::DpMaster& sim = dpsim::DpMaster::Instance();
    DPLib* lib = nullptr;
};

TEST_F(DpMasterTest, InitKeepsTheModesAndRefusesASecondInit)
{
    auto rec = InitRecord(2, {{3, DPN_MODE_READ_WRITE}, {4, DPN_MODE_READ_WRITE}, {5, DPN_MODE_READ}}, 9);
    ASSERT_EQ(lib->dpn_init(&rec), DPN_OK);
    EXPECT_EQ(rec.ref[0], 2);
    EXPECT_TRUE(sim.BoardInitialised(2));
    auto init = sim.LastInit(2);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->length, 9);
    EXPECT_EQ(init->modes[3], DPN_MODE_READ_WRITE);
    EXPECT_EQ(init->modes[5], DPN_MODE_READ);
    // A second init is refused even with another record, because the board counts and not the
    // caller. It takes a reset to free it.
    auto again = InitRecord(2, {}, 9);
    EXPECT_EQ(lib->dpn_init(&again), dpsim::kDpErrInitTwice);
    EXPECT_EQ(lib->dpn_reset(&rec), DPN_OK);
    EXPECT_FALSE(sim.BoardInitialised(2));
    auto bad = InitRecord(5, {}, 9);
    EXPECT_EQ(lib->dpn_init(&bad), dpsim::kDpErrBoard);
}

TEST_F(DpMasterTest, OutputsGoToTheSlaveAndInputsComeBack)
{
    auto& slave = sim.AddSlave(1, 3, 5715, {0x23, 0x13});
    // The responder gives back a single byte, the first one sent. The 0x5A expected in the last
    // input byte is therefore the simulator's own copy of the last output byte.
    slave.SetResponder([](uint8_t, const std::vector<uint8_t>& req) { return std::vector<uint8_t>{req[0]}; });
    auto rec = InitRecord(1, {{3, DPN_MODE_READ_WRITE}}, 9);
    ASSERT_EQ(lib->dpn_init(&rec), DPN_OK);
    rec.slv_add = 3;
    rec.length = 4;
    const uint8_t out[4] = {7, 0, 0, 0x5A};
    std::memcpy(rec.data, out, 4);
    ASSERT_EQ(lib->dpn_out_slv(&rec), DPN_OK);
    // DPN_LEN_ALL asks for everything there is; the call replaces it with the actual length, so it
    // is set again before each read.
    rec.length = DPN_LEN_ALL;
    ASSERT_EQ(lib->dpn_read_slv(&rec), DPN_OK);
    ASSERT_EQ(rec.length, 4);
    EXPECT_EQ(0, std::memcmp(rec.data, out, 4));
    rec.length = DPN_LEN_ALL;
    ASSERT_EQ(lib->dpn_in_slv(&rec), DPN_OK);
    EXPECT_EQ(rec.length, 4);
    EXPECT_EQ(rec.slv_state, DPN_STATE_DATA);
    EXPECT_EQ(rec.slv_status, DPN_STATUS_DATA);
    EXPECT_EQ(rec.data[0], 7);
    EXPECT_EQ(rec.data[3], 0x5A);
}

TEST_F(DpMasterTest, ReadsOfUnconfiguredOrOfflineSlavesGiveTheExpectedResults)
{
    auto& slave = sim.AddSlave(1, 3, 5715, {0x23, 0x13});
    sim.AddSlave(1, 20, 32945, {0x23});
    auto rec = InitRecord(1, {{3, DPN_MODE_READ}}, 9);
    ASSERT_EQ(lib->dpn_init(&rec), DPN_OK);
    // Slave 4 was given no mode, and slave 3 may be read but not written; both give the same
    // result.
    rec.slv_add = 4;
    EXPECT_EQ(lib->dpn_in_slv(&rec), DPN_ERR_SLAVE);
    rec.slv_add = 3;
    EXPECT_EQ(lib->dpn_out_slv(&rec), DPN_ERR_SLAVE); // read only
    ASSERT_EQ(lib->dpn_in_slv(&rec), DPN_OK);
    EXPECT_EQ(rec.length, 4);
    // Nothing new since the last read.
    EXPECT_EQ(lib->dpn_in_slv(&rec), DPN_ERR_NO_DATA);
    // Fresh inputs rule out the no-data result. Reading an offline slave is then still DPN_OK, so
    // a caller has to look at the state and length, both 0, to notice.
    slave.SetInputs({1});
    slave.SetOnline(false);
    ASSERT_EQ(lib->dpn_in_slv(&rec), DPN_OK);
    EXPECT_EQ(rec.slv_state, 0);
    EXPECT_EQ(rec.slv_status, 0);
    EXPECT_EQ(rec.length, 0);
    // Diagnosis of a slave the board does not exchange data with.
    rec.slv_add = 20;
    // On the way in, slv_state selects what to read, here the diagnosis. The ident number sits in
    // bytes 4 and 5, high byte first: 32945 is 0x80, 0xB1.
    rec.slv_state = DPN_SLV_DIAG;
    rec.length = DPN_LEN_ALL;
    ASSERT_EQ(lib->dpn_read_slv_par(&rec), DPN_OK);
    ASSERT_EQ(rec.length, 6);
    EXPECT_EQ(rec.data[4] << 8 | rec.data[5], 32945);
}

TEST_F(DpMasterTest, StateListAndInjectedResults)
{
    auto& slave = sim.AddSlave(1, 3, 5715, {0x23, 0x13});
    sim.AddSlave(1, 4, 5715, {0x23, 0x13});
    auto rec = InitRecord(1, {{3, DPN_MODE_READ_WRITE}, {4, DPN_MODE_READ}}, 9);
    ASSERT_EQ(lib->dpn_init(&rec), DPN_OK);
    // The list has one state per slave address, so the address is the index into the data.
    rec.length = DPN_NR_SLAVES;
    ASSERT_EQ(lib->dpn_read_sys_info(&rec), DPN_OK);
    EXPECT_EQ(rec.length, DPN_NR_SLAVES);
    EXPECT_EQ(rec.data[3], DPN_STATE_DATA);
    EXPECT_EQ(rec.data[4], DPN_STATE_DATA);
    slave.SetOnline(false);
    ASSERT_EQ(lib->dpn_read_sys_info(&rec), DPN_OK);
    EXPECT_EQ(rec.data[3], 1);
    // The last argument limits the injected result to one call, and the next one succeeds again. A
    // changed list length, by contrast, is reported with a normal DPN_OK.
    sim.InjectResult(dpsim::DpCall::ReadSysInfo, 150, 1);
    EXPECT_EQ(lib->dpn_read_sys_info(&rec), 150);
    EXPECT_EQ(lib->dpn_read_sys_info(&rec), DPN_OK);
    sim.SetStateListLength(200);
    ASSERT_EQ(lib->dpn_read_sys_info(&rec), DPN_OK);
    EXPECT_EQ(rec.length, 200);
}

TEST_F(DpMasterTest, BusParametersGiveBaudIndexAndBitTimes)
{
    auto rec = InitRecord(1, {}, 9);
    ASSERT_EQ(lib->dpn_init(&rec), DPN_OK);
    rec.length = DPN_LEN_ALL;
    ASSERT_EQ(lib->dpn_read_bus_par(&rec), DPN_OK);
    EXPECT_EQ(rec.data[3], dpsim::kDpBaudIndex);
    // The bit times are stored low byte first. The top byte is widened before the shift, since
    // shifting an int by 24 could run into its sign bit.
    uint32_t bits = rec.data[12] | rec.data[13] << 8 | rec.data[14] << 16 | uint32_t(rec.data[15]) << 24;
    EXPECT_EQ(bits, dpsim::kDpBusBitTimes);
}

} // namespace

// The objects of the operation dialogs: momentary values that move on each
// request, calibration objects recorded or refused, the frequency of the
// identification answer.
#include "devsim/Device.h"
#include "devsim/DeviceModel.h"

#include <gtest/gtest.h>

using namespace devsim;

// Asks the device model directly, with no line or program between, and compares whole reply
// objects. Only the frequency test goes through Device, with a request telegram.
TEST(DevSimOperate, MomentaryValuesMoveOnEachRequest)
{
    DeviceModel model;
    model.SetMomentary({23012, 23012, 23012, 4999, 4999, 99999}, 1);
    ModelAnswer first = model.Answer("E00000");
    ASSERT_EQ(first.kind, ModelAnswer::Reply);
    // e00030 announces 30 characters: six values of five digits, so 4999 is padded to 04999. The
    // step of 1 shows from the second answer on.
    EXPECT_EQ(first.object, "e00030230122301223012049990499999999");
    EXPECT_EQ(model.Answer("E00000").object, "e00030230132301323013050000500000000") << "99999 wraps to 00000";
    EXPECT_EQ(model.Answer("E00001").kind, ModelAnswer::Unknown);
}

TEST(DevSimOperate, CalibrationObjectsAreRecordedAndEachRefusable)
{
    DeviceModel model;
    EXPECT_EQ(model.Answer("D00000").object, kAckObject);
    EXPECT_EQ(model.Answer("C00003360").object, kAckObject);
    model.RefuseCalibration('B');
    EXPECT_EQ(model.Answer("B00015170150320241030").object, kBusyObject);
    model.RefuseCalibration('B', false);
    EXPECT_EQ(model.Answer("B00015170150320241030").object, kAckObject);
    // C00003 announces three characters, but only two follow.
    EXPECT_EQ(model.Answer("C0000336").object, kBusyObject) << "two digits";
    EXPECT_EQ(model.Answer("C00003x60").object, kBusyObject);
    EXPECT_EQ(model.Answer("A00000").object, kAckObject);
    // Only acknowledged objects are recorded, in order. B was sent twice but appears once, as its
    // first try was refused.
    EXPECT_EQ(model.Calibrations(),
              (std::vector<std::string>{"D00000", "C00003360", "B00015170150320241030", "A00000"}));
}

TEST(DevSimOperate, FrequencyOfTheIdentification)
{
    Device device(7);
    // The frequency is the last two of the object's 68 characters.
    EXPECT_EQ(IdentificationObject(7).substr(66, 2), "50");
    device.SetFrequency(60);
    Telegram request;
    request.address = 7;
    request.object = "G00000";
    const auto answer = device.Answer(request);
    ASSERT_TRUE(answer.has_value());
    // The answer is a whole telegram, so the object is searched for inside it.
    EXPECT_NE(answer->find(IdentificationObject(7, "60")), std::string::npos);
    EXPECT_EQ(IdentificationObject(7, "60").size(), 68u);
}

// The modem port's configuration in its normal form.
#include "Comm/TAPIPort.h"

#include "Util/PropertyMap.h"
#include "ports/CfgValue.h"

void CTAPIPort::NormalizeCfg(std::string& cfg)
{
    CPropertyMap map;
    map.Init(cfg.c_str());
    cfg = "LineName=" + QuoteString(WithoutOneQuotePair(map["LineName"]), ",");
}

#pragma once
// Configuration components: a component keeps its values in a data manager
// (a node of the configuration tree), reads and writes its section of the
// device file and describes itself for the print-out. A container holds and
// owns child components; the device is the root container.
#include <memory>
#include <string>
#include <vector>

class Connection; // a device connection; only named here
class LinePrinter;
class TvCfgDataMgr;
class XCfgManager;

class TvCfgComp {
public:
    explicit TvCfgComp(XCfgManager* manager);
    // Unregisters and deletes the configuration and calibration data.
    virtual ~TvCfgComp();
    TvCfgComp(const TvCfgComp&) = delete;
    TvCfgComp& operator=(const TvCfgComp&) = delete;

    // The device file's section of the component: nothing here; Export 1.
    virtual void Import(const std::string& path);
    virtual int Export(const std::string& path);
    virtual int IsComposite() { return 0; }
    // This component when its name is `name` (exact), else null.
    virtual TvCfgComp* GetComp(const std::string& name);
    virtual std::unique_ptr<TvCfgDataMgr> MakeCfgData();
    virtual TvCfgDataMgr* GetCfgData() { return m_pCfgData.get(); }
    // Makes the data and its storage once (a component without either
    // stays without data).
    virtual void Initialize();
    // Registers the data under the parent's data (once); with `open` not 0
    // also opens a frame on it titled `title`.
    virtual void Configure(const std::string& title, int open);
    virtual int IsConfigurable() { return 1; }
    virtual int HasConfigData() { return 0; }
    virtual int SendCfgPar(Connection* connection);
    virtual int ReceiveCfgPar(Connection* connection);
    virtual std::unique_ptr<TvCfgDataMgr> MakeCaliData();
    virtual TvCfgDataMgr* GetCaliData() { return m_pCaliData.get(); }
    virtual void Calibrate(int how);
    virtual void GetPrintLines(LinePrinter* printer);

    const std::string& GetName() const { return m_strName; }
    void SetName(const std::string& name) { m_strName = name; }
    TvCfgComp* GetParent() const { return m_pParent; }
    void SetParent(TvCfgComp* parent) { m_pParent = parent; }
    TvCfgComp* GetRoot();
    XCfgManager* GetManager() const { return m_pManager; }
    bool IsInitialized() const { return m_bInitialized; }
    bool IsRegistered() const { return m_bRegistered; }

protected:
    bool m_bInitialized = false;
    bool m_bRegistered = false;
    std::string m_strName = "TvCfgComp";
    TvCfgComp* m_pParent = nullptr;
    std::unique_ptr<TvCfgDataMgr> m_pCfgData;
    std::unique_ptr<TvCfgDataMgr> m_pCaliData;
    XCfgManager* m_pManager;
};

class TvCfgCtr : public TvCfgComp {
public:
    explicit TvCfgCtr(XCfgManager* manager);
    // Deletes the children in list order first.
    ~TvCfgCtr() override;

    // The child's parent becomes this container.
    void Add(std::unique_ptr<TvCfgComp> child);
    const std::vector<std::unique_ptr<TvCfgComp>>& GetChildren() const { return m_children; }

    void Import(const std::string& path) override;
    // The children's in order; the first 0 ends the walk with 0.
    int Export(const std::string& path) override;
    int IsComposite() override { return 1; }
    // This container, else the first child's answer in list order.
    TvCfgComp* GetComp(const std::string& name) override;
    void Initialize() override;
    // The children with open 0, then this container as asked.
    void Configure(const std::string& title, int open) override;
    // The children with configuration data, in order, until one fails (0).
    int SendCfgPar(Connection* connection) override;
    int ReceiveCfgPar(Connection* connection) override;
    void Calibrate(int how) override;
    void GetPrintLines(LinePrinter* printer) override;

private:
    std::vector<std::unique_ptr<TvCfgComp>> m_children;
};

// A server library for the object layer's tests: one class, "Zylar.Counter",
// with a value property, a read-only name and an Add method, dispatched from
// its member table.

#include "platform/ModuleLoader.h"
#include "platform/ObjectLayer.h"

namespace zp = zylar::platform;

namespace {

// This value is repeated as text in the registration script below, under both CLSID entries; the
// two forms have to be changed together.
constexpr zp::CLSID kClsid{0x5A11E001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr zp::IID kIid{0x5A11E001, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

// Inside the script's single quotes a doubled quote stands for one, so the class description
// reads: Counter 'test' class.
constexpr char kScript[] = R"(HKCR
{
	Zylar.Counter = s 'Counter ''test'' class'
	{
		CLSID = s '{5A11E001-0001-4000-8000-000000000001}'
	}
	NoRemove CLSID
	{
		ForceRemove {5A11E001-0001-4000-8000-000000000001} = s 'Counter'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
		}
	}
}
)";

// Declared ahead because Counter's constructor and destructor use the module, while the module's
// definition needs Create, which needs Counter.
zp::ComModule& Module();

// Reference-counted object that locks the module for as long as it lives, so the library is not
// reported as unloadable while a counter exists. Calls by name or id go through one static table
// to the typed members.
class Counter final : public zp::IDispatch {
 public:
  Counter() { Module().Lock(); }
  ~Counter() { Module().Unlock(); }

  zp::HRESULT get_Value(std::int32_t* v) {
    *v = m_value;
    return zp::S_OK;
  }
  zp::HRESULT put_Value(std::int32_t v) {
    // A refused value leaves the old one in place; the error text is set before the return so the
    // caller can fetch it after DISP_E_EXCEPTION.
    if (v < 0) {
      zp::SetErrorInfo({"Zylar.Counter", "Negative values are refused"});
      return zp::DISP_E_EXCEPTION;
    }
    m_value = v;
    return zp::S_OK;
  }
  zp::HRESULT get_Name(std::string* v) {
    *v = "counter";
    return zp::S_OK;
  }
  zp::HRESULT Add(std::int32_t amount, bool twice) {
    // Add(5, true) raises the value by 10, Add(5, false) by 5.
    m_value += twice ? 2 * amount : amount;
    return zp::S_OK;
  }

  zp::HRESULT QueryInterface(const zp::IID& iid, void** object) override {
    if (!object) return zp::E_POINTER;
    // All three identities yield the same pointer, and the reference added here belongs to the
    // caller.
    if (iid == zp::IID_IUnknown || iid == zp::IID_IDispatch || iid == kIid) {
      AddRef();
      *object = static_cast<zp::IDispatch*>(this);
      return zp::S_OK;
    }
    *object = nullptr;
    return zp::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return m_refs.Add(); }
  std::uint32_t Release() override {
    // The count is kept in a local because the object, m_refs included, is gone after the delete.
    const std::uint32_t n = m_refs.Drop();
    if (n == 0) delete this;
    return n;
  }
  zp::HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    *count = 1;
    return zp::S_OK;
  }
  zp::HRESULT GetTypeInfo(std::uint32_t index, const zp::InterfaceInfo** info) override {
    // Index 0 is the only valid one, matching the count of 1 given above.
    if (index != 0) return zp::DISP_E_BADINDEX;
    *info = &Table().Info();
    return zp::S_OK;
  }
  zp::HRESULT GetIDsOfNames(const std::string* names, std::uint32_t count, zp::DISPID* ids) override {
    return Table().GetIDsOfNames(names, count, ids);
  }
  zp::HRESULT Invoke(zp::DISPID id, std::uint16_t flags, std::span<const zp::Variant> args,
                     zp::Variant* result) override {
    return Table().Invoke(*this, id, flags, args, result);
  }

  // Built once, on the first call, and shared by all counters; the info pointer handed out by
  // GetTypeInfo therefore stays valid after a counter is released. Name gets no setter, which
  // makes it read-only.
  static const zp::DispatchTable<Counter>& Table() {
    static const zp::DispatchTable<Counter> table = [] {
      zp::DispatchTable<Counter> t("ICounter", kIid, "ICounter Interface");
      t.Property(1, "Value", &Counter::get_Value, &Counter::put_Value)
          .Property(2, "Name", &Counter::get_Name)
          .Method(3, "Add", &Counter::Add, {"Amount", "Twice"});
      return t;
    }();
    return table;
  }

 private:
  zp::RefCount m_refs;
  std::int32_t m_value = 0;
};

// Holds its own reference during the query. On success the caller's reference remains after the
// Release; for an unknown interface that Release is the last one and deletes the object.
zp::HRESULT Create(const zp::IID& iid, void** object) {
  auto* c = new Counter;
  c->AddRef();
  const zp::HRESULT hr = c->QueryInterface(iid, object);
  c->Release();
  return hr;
}

// A function-local static is built at first use, so it is ready whichever exported function is
// called first.
zp::ComModule& Module() {
  static zp::ComModule module({zp::ClassEntry{kClsid, &Create, kScript}});
  return module;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) zp::HRESULT DllGetClassObject(const zp::CLSID* clsid,
                                                                                const zp::IID* iid, void** object) {
  if (!clsid || !iid) return zp::E_POINTER;
  return Module().GetClassObject(*clsid, *iid, object);
}

extern "C" __attribute__((visibility("default"))) zp::HRESULT DllCanUnloadNow() { return Module().CanUnloadNow(); }

extern "C" __attribute__((visibility("default"))) zp::HRESULT DllRegisterServer() {
  // The function's own address identifies the library it was loaded from, whose path is then
  // registered.
  return Module().RegisterServer(zp::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

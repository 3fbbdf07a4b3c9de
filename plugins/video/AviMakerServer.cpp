/*
 * Serves the frame source as a reference-counted object: the exported functions pass class
 * requests and registration on to one shared module, whose class entry joins the CLSID, the
 * CreateInstance function and the registry script. CreateInstance makes the GStreamer element and
 * wraps it in an object that owns it. CreateAviMakerFilter goes through the object layer by CLSID
 * instead of calling CreateInstance here directly, so it depends on the registration.
 */
#include "AviMakerServer.h"

#include <new>

#include "AviMakerSource.h"
#include "GstRuntime.h"
#include "platform/ModuleLoader.h"

namespace zylar::video {
namespace {

namespace zp = zylar::platform;

// The class key with its server and threading model, and the filter with its
// merit and its one pin ("Output": not rendered, an output, neither zero nor
// many instances, to no particular filter or pin; any video) in the filter
// category.
const char kAviMakerRegistryScript[] = R"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {40CD9597-F8A0-4923-9650-718E5EABD583} = s 'AVIMaker Source Filter'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			val Merit = d '0x200000'
			Pins
			{
				Output
				{
					val Direction = d '1'
					val IsRendered = d '0'
					val AllowedZero = d '0'
					val AllowedMany = d '0'
					val ConnectsToFilter = s '{00000000-0000-0000-0000-000000000000}'
					val ConnectsToPin = s ''
					Types
					{
						{73646976-0000-0010-8000-00AA00389B71}
						{
							{00000000-0000-0000-0000-000000000000}
						}
					}
				}
			}
		}
		NoRemove {083863F1-70DE-11D0-BD40-00A0C911CE86}
		{
			NoRemove Instance
			{
				ForceRemove {40CD9597-F8A0-4923-9650-718E5EABD583}
				{
					val FriendlyName = s 'AVIMaker Source Filter'
					val CLSID = s '{40CD9597-F8A0-4923-9650-718E5EABD583}'
					val Merit = d '0x200000'
				}
			}
		}
	}
}
)";

// Takes over the caller's reference to the element without adding one, and gives it back in the
// destructor. The module stays locked for as long as an object lives, which is what
// DllCanUnloadNow has to know about.
class CAviMakerSource final : public IAviMakerFilter {
 public:
  explicit CAviMakerSource(GstElement* element) : m_element(element) { AviMakerModule().Lock(); }
  ~CAviMakerSource() {
    gst_object_unref(m_element);
    AviMakerModule().Unlock();
  }
  zp::HRESULT QueryInterface(const zp::IID& iid, void** object) override {
    if (!object) return zp::E_POINTER;
    if (iid == zp::IID_IUnknown || iid == IID_IAviMakerFilter) {
      *object = static_cast<IAviMakerFilter*>(this);
      // The pointer handed out carries a reference that the caller must release.
      AddRef();
      return zp::S_OK;
    }
    *object = nullptr;
    return zp::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return m_refs.Add(); }
  std::uint32_t Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const std::uint32_t left = m_refs.Drop();
    if (left == 0) delete this;
    return left;
  }
  GstElement* Element() override { return m_element; }

 private:
  zp::RefCount m_refs;
  GstElement* m_element;
};

// Returns an object with one reference, held by the caller, or a failure code with *object set to
// null.
zp::HRESULT CreateInstance(const zp::IID& iid, void** object) {
  if (!object) return zp::E_POINTER;
  *object = nullptr;
  if (!EnsureGstreamer() || !RegisterAviMakerSource()) return zp::E_FAIL;
  GstElement* element = gst_element_factory_make(kAviMakerSourceFactory, "Source");
  if (!element) return zp::E_OUTOFMEMORY;
  // A new element comes with a floating reference. Sinking it makes it an owned one, so a pipeline
  // that later adds the element takes its own.
  gst_object_ref_sink(element);
  auto* source = new (std::nothrow) CAviMakerSource(element);
  if (!source) {
    gst_object_unref(element);
    return zp::E_OUTOFMEMORY;
  }
  // This temporary reference keeps the object alive during QueryInterface. If the interface is
  // granted, the caller's reference remains after Release; if not, Release drops the last one and
  // the destructor frees the element.
  source->AddRef();
  const zp::HRESULT hr = source->QueryInterface(iid, object);
  source->Release();
  return hr;
}

}  // namespace

zp::ComModule& AviMakerModule() {
  // CLSID_AviMakerSource and the id written in the script are the same and must be changed
  // together.
  static zp::ComModule module({zp::ClassEntry{CLSID_AviMakerSource, &CreateInstance, kAviMakerRegistryScript}});
  return module;
}

zp::ComPtr<IAviMakerFilter> CreateAviMakerFilter(std::string* why) {
  zp::ComPtr<IAviMakerFilter> filter;
  // The address of a function in this library identifies the folder to load from.
  const std::string folder = zp::ModuleFolderOf(reinterpret_cast<const void*>(&AviMakerModule));
  if (zp::Failed(zp::CreateInstance(CLSID_AviMakerSource, IID_IAviMakerFilter, filter.Out(), why, folder)))
    filter.Reset();
  return filter;
}

}  // namespace zylar::video

// The library's object-layer exports.
namespace {
std::string OwnPath() {
  return zylar::platform::ModulePathOf(reinterpret_cast<const void*>(&zylar::video::AviMakerModule));
}
}  // namespace

extern "C" __attribute__((visibility("default"))) zylar::platform::HRESULT DllGetClassObject(
    const zylar::platform::CLSID* clsid, const zylar::platform::IID* iid, void** object) {
  if (!clsid || !iid || !object) return zylar::platform::E_POINTER;
  return zylar::video::AviMakerModule().GetClassObject(*clsid, *iid, object);
}

extern "C" __attribute__((visibility("default"))) zylar::platform::HRESULT DllCanUnloadNow() {
  return zylar::video::AviMakerModule().CanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) zylar::platform::HRESULT DllRegisterServer() {
  const std::string path = OwnPath();
  // Without a path there is nothing to put in for the script's %MODULE%, so nothing is registered.
  if (path.empty()) return zylar::platform::SELFREG_E_CLASS;
  return zylar::video::AviMakerModule().RegisterServer(path);
}

extern "C" __attribute__((visibility("default"))) zylar::platform::HRESULT DllUnregisterServer() {
  return zylar::video::AviMakerModule().UnregisterServer(OwnPath());
}

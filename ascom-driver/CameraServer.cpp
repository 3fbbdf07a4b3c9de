// The driver's server side: the camera interface's member table, the type
// library, registry script 103 and the module with its one class.

#include <new>

#include "AscomBuild.h"
#include "AscomCamera.h"

namespace zylar::ascom {

namespace zp = zylar::platform;

// The class id in braces must stay the same in all three places and agree with CLSID_Camera, or a
// lookup by name leads to a class the module does not make. NoRemove protects the CLSID key, which
// other classes share, when the driver is unregistered. The Apartment model fits the camera's rule
// that its calls arrive on the thread that made it.
const char kCameraRegistryScript[] = R"(HKCR
{
	VistrelASCOM.Camera.1 = s 'ASCOM Camera Driver for Vistrel'
	{
		CLSID = s '{8045B417-0588-4B74-8D60-A8D1C4CA90CE}'
	}
	VistrelASCOM.Camera = s 'ASCOM Camera Driver for Vistrel'
	{
		CLSID = s '{8045B417-0588-4B74-8D60-A8D1C4CA90CE}'
	}
	NoRemove CLSID
	{
		ForceRemove {8045B417-0588-4B74-8D60-A8D1C4CA90CE} = s 'ASCOM Camera Driver for Vistrel'
		{
			ProgID = s 'VistrelASCOM.Camera.1'
			VersionIndependentProgID = s 'VistrelASCOM.Camera'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
		}
	}
}
)";

// Maps member names and numbers to ICamera methods for the camera's GetIDsOfNames and Invoke. It
// is built once, at the first call, and its Info() is also what GetTypeInfo and the type library
// point to, so it must live as long as the module.
const zp::DispatchTable<ICamera>& CameraDispatch() {
  static const zp::DispatchTable<ICamera> table = [] {
    using C = ICamera;
    zp::DispatchTable<ICamera> t("ICamera", IID_ICamera, "ICamera Interface");
    // Clients may keep these numbers, so a member must not be renumbered. Properties run from 0x65
    // to 0x89 and methods from 0x191. An entry with one accessor can only be read; the names in
    // braces follow the order of the method's parameters.
    t.Property(0x65, "BinX", &C::get_BinX, &C::put_BinX)
        .Property(0x66, "BinY", &C::get_BinY, &C::put_BinY)
        .Property(0x67, "CameraState", &C::get_CameraState)
        .Property(0x68, "CameraXSize", &C::get_CameraXSize)
        .Property(0x69, "CameraYSize", &C::get_CameraYSize)
        .Property(0x6A, "CanAbortExposure", &C::get_CanAbortExposure)
        .Property(0x6B, "CanAsymmetricBin", &C::get_CanAsymmetricBin)
        .Property(0x6C, "CanGetCoolerPower", &C::get_CanGetCoolerPower)
        .Property(0x6D, "CanPulseGuide", &C::get_CanPulseGuide)
        .Property(0x6E, "CanSetCCDTemperature", &C::get_CanSetCCDTemperature)
        .Property(0x6F, "CanStopExposure", &C::get_CanStopExposure)
        .Property(0x70, "CCDTemperature", &C::get_CCDTemperature)
        .Property(0x71, "Connected", &C::get_Connected, &C::put_Connected)
        .Property(0x72, "CoolerOn", &C::get_CoolerOn, &C::put_CoolerOn)
        .Property(0x73, "CoolerPower", &C::get_CoolerPower)
        .Property(0x74, "Description", &C::get_Description)
        .Property(0x75, "ElectronsPerADU", &C::get_ElectronsPerADU)
        .Property(0x76, "FullWellCapacity", &C::get_FullWellCapacity)
        .Property(0x77, "HasShutter", &C::get_HasShutter)
        .Property(0x78, "HeatSinkTemperature", &C::get_HeatSinkTemperature)
        .Property(0x79, "ImageArray", &C::get_ImageArray)
        .Property(0x7A, "ImageArrayVariant", &C::get_ImageArrayVariant)
        .Property(0x7B, "ImageReady", &C::get_ImageReady)
        .Property(0x7C, "IsPulseGuiding", &C::get_IsPulseGuiding)
        .Property(0x7D, "LastError", &C::get_LastError)
        .Property(0x7E, "LastExposureDuration", &C::get_LastExposureDuration)
        .Property(0x7F, "LastExposureStartTime", &C::get_LastExposureStartTime)
        .Property(0x80, "MaxADU", &C::get_MaxADU)
        .Property(0x81, "MaxBinX", &C::get_MaxBinX)
        .Property(0x82, "MaxBinY", &C::get_MaxBinY)
        .Property(0x83, "NumX", &C::get_NumX, &C::put_NumX)
        .Property(0x84, "NumY", &C::get_NumY, &C::put_NumY)
        .Property(0x85, "PixelSizeX", &C::get_PixelSizeX)
        .Property(0x86, "PixelSizeY", &C::get_PixelSizeY)
        .Property(0x87, "SetCCDTemperature", &C::get_SetCCDTemperature, &C::put_SetCCDTemperature)
        .Property(0x88, "StartX", &C::get_StartX, &C::put_StartX)
        .Property(0x89, "StartY", &C::get_StartY, &C::put_StartY)
        .Method(0x191, "AbortExposure", &C::AbortExposure)
        .Method(0x192, "PulseGuide", &C::PulseGuide, {"Direction", "Duration"})
        .Method(0x193, "SetupDialog", &C::SetupDialog)
        .Method(0x194, "StartExposure", &C::StartExposure, {"Duration", "Light"})
        .Method(0x195, "StopExposure", &C::StopExposure);
    return t;
  }();
  return table;
}

const zp::TypeLibInfo& CameraTypeLib() {
  // Static like the library below, which keeps its address.
  static const zp::CoclassInfo coclass{"Camera", CLSID_Camera, "Camera Class", &CameraDispatch().Info()};
  static const zp::TypeLibInfo lib{"VISTRELASCOMLib", LIBID_VISTRELASCOMLib, 1, 0, 0x0409,
                                   "VistrelASCOM 1.0 Type Library", {&coclass}, {&CameraDispatch().Info()}};
  return lib;
}

namespace {
// Creates a camera and hands out the interface asked for, with errors as result codes rather than
// an exception when memory for the object runs out.
zp::HRESULT CreateCamera(const zp::IID& iid, void** object) {
  auto* camera = new (std::nothrow) CAscomCamera();
  if (!camera) return zp::E_OUTOFMEMORY;
  // Holds the object during QueryInterface. On success the Release below leaves the caller's
  // reference; on failure it drops the last one and deletes the camera.
  camera->AddRef();
  const zp::HRESULT hr = camera->QueryInterface(iid, object);
  camera->Release();
  return hr;
}
}  // namespace

// The camera's constructor and destructor lock and unlock this one module. The type library is
// passed as a function, not called here.
zp::ComModule& CameraModule() {
  static zp::ComModule module({zp::ClassEntry{CLSID_Camera, &CreateCamera, kCameraRegistryScript}}, &CameraTypeLib());
  return module;
}

}  // namespace zylar::ascom

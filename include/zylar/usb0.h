#pragma once

// The 0.1 USB programming interface as libusb0.so offers it: the structs of
// its usb.h, fields in the same order, and the functions with the
// asynchronous bulk calls of its Windows port. Results follow the 0.1
// documentation: byte counts or 0 on success, negative errno values on
// failure (-ETIMEDOUT for a time-out).
//
// The bus list belongs to the library: usb_find_busses and usb_find_devices
// refresh it; a device node stays valid for the life of the process.

#include <climits>
#include <cstdint>

#define USB0_API extern "C" __attribute__((visibility("default")))

#define USB_MAXCONFIG 8
#define LIBUSB_PATH_MAX 512

struct usb_device_descriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint16_t bcdUSB;
  std::uint8_t bDeviceClass;
  std::uint8_t bDeviceSubClass;
  std::uint8_t bDeviceProtocol;
  std::uint8_t bMaxPacketSize0;
  std::uint16_t idVendor;
  std::uint16_t idProduct;
  std::uint16_t bcdDevice;
  std::uint8_t iManufacturer;
  std::uint8_t iProduct;
  std::uint8_t iSerialNumber;
  std::uint8_t bNumConfigurations;
};

struct usb_config_descriptor;
struct usb_bus;

struct usb_device {
  usb_device* next;
  usb_device* prev;
  char filename[LIBUSB_PATH_MAX];
  usb_bus* bus;
  usb_device_descriptor descriptor;
  usb_config_descriptor* config;  // not read by this library's users; null
  void* dev;                      // the library's own record of the device
  std::uint8_t devnum;
  std::uint8_t num_children;
  usb_device** children;
};

struct usb_bus {
  usb_bus* next;
  usb_bus* prev;
  char dirname[LIBUSB_PATH_MAX];
  usb_device* devices;
  std::uint32_t location;
  usb_device* root_dev;
};

struct usb_dev_handle;

struct usb_version {
  struct {
    int major, minor, micro, nano;
  } dll, driver;
};

USB0_API void usb_init();
USB0_API void usb_set_debug(int level);
USB0_API int usb_find_busses();
USB0_API int usb_find_devices();
USB0_API usb_bus* usb_get_busses();
USB0_API struct usb_device* usb_device(usb_dev_handle* dev);
USB0_API usb_dev_handle* usb_open(struct usb_device* dev);
USB0_API int usb_close(usb_dev_handle* dev);
USB0_API int usb_set_configuration(usb_dev_handle* dev, int configuration);
USB0_API int usb_claim_interface(usb_dev_handle* dev, int interface);
USB0_API int usb_release_interface(usb_dev_handle* dev, int interface);
USB0_API int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes,
                             int size, int timeout);
USB0_API int usb_bulk_write(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
USB0_API int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
USB0_API int usb_resetep(usb_dev_handle* dev, unsigned int ep);
USB0_API int usb_clear_halt(usb_dev_handle* dev, unsigned int ep);
USB0_API const char* usb_strerror();
USB0_API const usb_version* usb_get_version();
// Asynchronous bulk reads and writes: set up a context for an endpoint of a
// handle, submit a buffer (kept valid until reaped), reap its result (bytes
// moved or a negative error; a time-out cancels the transfer and gives
// -ETIMEDOUT), free the context (cancelling what is pending).
USB0_API int usb_bulk_setup_async(usb_dev_handle* dev, void** context, unsigned char ep);
USB0_API int usb_submit_async(void* context, char* bytes, int size);
USB0_API int usb_reap_async(void* context, int timeout);
USB0_API int usb_free_async(void** context);

/*
 * A fake camera for machines without one: a GStreamer device provider that
 * lists "Video/Source" devices whose element is a live test picture or a
 * still picture from a file, scaled and converted to the formats the device
 * offers.  Everything is configured through environment variables, read here
 * only (see README.md next to this file):
 *
 *   QUORVID_FAKECAM_DEVICES      number of devices (default 1, 0 for none)
 *   QUORVID_FAKECAM_FORMATS      formats in order, "WxH[@FPS][:FORMAT]" separated
 *                                by commas, or "none" for a device whose caps
 *                                have only ranges (no discrete formats)
 *   QUORVID_FAKECAM_PICTURE      picture file shown as a still image
 *   QUORVID_FAKECAM_PATTERN      videotestsrc pattern name, or a solid colour
 *                                as "#RRGGBB" / "0xRRGGBB" (default "smpte")
 *   QUORVID_FAKECAM_HIDE_OTHERS  "0" keeps the real camera providers visible
 *
 * FORMATS, PICTURE and PATTERN may be given per device with a suffix, e.g.
 * QUORVID_FAKECAM_FORMATS_1 for the second device.
 */

#include <gst/gst.h>
#include <gst/video/video.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKECAM_DEFAULT_FORMATS "1280x720,640x480,320x240"
#define FAKECAM_DEFAULT_PIXEL_FORMAT "YUY2"
#define FAKECAM_DEFAULT_PATTERN "smpte"
#define FAKECAM_MAX_DEVICES 16

GST_DEBUG_CATEGORY_STATIC(fakecam_debug);
#define GST_CAT_DEFAULT fakecam_debug

/* Per-device setting: QUORVID_FAKECAM_<name>_<index> wins over QUORVID_FAKECAM_<name>. */
static const gchar *fakecam_setting(const gchar *name, guint index)
{
    gchar *key = g_strdup_printf("QUORVID_FAKECAM_%s_%u", name, index);
    const gchar *value = g_getenv(key);
    g_free(key);
    if (value)
        return value;
    key = g_strdup_printf("QUORVID_FAKECAM_%s", name);
    value = g_getenv(key);
    g_free(key);
    return value;
}

static guint fakecam_device_count(void)
{
    const gchar *value = g_getenv("QUORVID_FAKECAM_DEVICES");
    if (!value || !*value)
        return 1;
    gchar *end = NULL;
    guint64 count = g_ascii_strtoull(value, &end, 10);
    if (*end != '\0') {
        g_warning("quorvidfakecam: QUORVID_FAKECAM_DEVICES=\"%s\" is not a number", value);
        return 1;
    }
    return (guint) MIN(count, FAKECAM_MAX_DEVICES);
}

static void fakecam_set_colorimetry(GstStructure *structure, const gchar *format)
{
    /* Pinned, or videoconvert picks bt709 for HD sizes while the consumer
     * converts with bt601, and colours come back visibly off. */
    const GstVideoFormatInfo *info = gst_video_format_get_info(gst_video_format_from_string(format));
    if (info && GST_VIDEO_FORMAT_INFO_IS_YUV(info))
        gst_structure_set(structure, "colorimetry", G_TYPE_STRING, "bt601", NULL);
}

/* One caps structure per format, in the order given: consumers list the
 * structures as they come, so order and duplicates are kept on purpose. */
static GstCaps *fakecam_caps_from_formats(const gchar *formats)
{
    GstCaps *caps = gst_caps_new_empty();

    gchar *trimmed = g_strstrip(g_strdup(formats));
    gboolean none = g_str_equal(trimmed, "none");
    g_free(trimmed);
    if (none) {
        GstStructure *any = gst_structure_new("video/x-raw",
                                              "format", G_TYPE_STRING, FAKECAM_DEFAULT_PIXEL_FORMAT,
                                              "width", GST_TYPE_INT_RANGE, 16, 4096,
                                              "height", GST_TYPE_INT_RANGE, 16, 4096,
                                              "framerate", GST_TYPE_FRACTION_RANGE, 1, 1, 60, 1,
                                              "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                              NULL);
        fakecam_set_colorimetry(any, FAKECAM_DEFAULT_PIXEL_FORMAT);
        gst_caps_append_structure(caps, any);
        return caps;
    }

    gchar **tokens = g_strsplit_set(formats, ", ", -1);
    for (gchar **token = tokens; *token; ++token) {
        if (!**token)
            continue;
        gchar **typeSplit = g_strsplit(*token, ":", 2);
        const gchar *pixelFormat = typeSplit[1] ? typeSplit[1] : FAKECAM_DEFAULT_PIXEL_FORMAT;
        gint width = 0, height = 0, fps = 30, used = 0;
        const gchar *size = typeSplit[0];
        gboolean parsed = sscanf(size, "%dx%d%n", &width, &height, &used) == 2;
        if (parsed && size[used] == '@') {
            const gchar *rate = size + used + 1;
            parsed = sscanf(rate, "%d%n", &fps, &used) == 1 && rate[used] == '\0';
        } else if (parsed) {
            parsed = size[used] == '\0';
        }
        if (!parsed || width <= 0 || height <= 0 || fps <= 0
            || gst_video_format_from_string(pixelFormat) == GST_VIDEO_FORMAT_UNKNOWN) {
            g_warning("quorvidfakecam: ignoring format \"%s\" (expected WxH[@FPS][:FORMAT])", *token);
        } else {
            GstStructure *s = gst_structure_new("video/x-raw",
                                                "format", G_TYPE_STRING, pixelFormat,
                                                "width", G_TYPE_INT, width,
                                                "height", G_TYPE_INT, height,
                                                "framerate", GST_TYPE_FRACTION, fps, 1,
                                                "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                                NULL);
            fakecam_set_colorimetry(s, pixelFormat);
            /* gst_caps_append_structure would merge nothing, but be explicit:
             * no simplification, no de-duplication. */
            gst_caps_append_structure(caps, s);
        }
        g_strfreev(typeSplit);
    }
    g_strfreev(tokens);
    return caps;
}

/* ---- the device ---------------------------------------------------------- */

typedef struct {
    GstDevice parent;
    guint index;
} QuorvidFakeCamDevice;

typedef struct {
    GstDeviceClass parent_class;
} QuorvidFakeCamDeviceClass;

GType quorvid_fake_cam_device_get_type(void);
G_DEFINE_TYPE(QuorvidFakeCamDevice, quorvid_fake_cam_device, GST_TYPE_DEVICE)

static gboolean fakecam_parse_colour(const gchar *text, guint32 *argb)
{
    const gchar *digits = NULL;
    if (text[0] == '#')
        digits = text + 1;
    else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        digits = text + 2;
    if (!digits || strlen(digits) != 6)
        return FALSE;
    gchar *end = NULL;
    guint64 rgb = g_ascii_strtoull(digits, &end, 16);
    if (*end != '\0')
        return FALSE;
    *argb = 0xff000000u | (guint32) rgb;
    return TRUE;
}

static GstElement *fakecam_make(GstBin *bin, const gchar *factory, const gchar *name)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element) {
        g_warning("quorvidfakecam: element \"%s\" is missing", factory);
        return NULL;
    }
    gst_bin_add(bin, element);
    return element;
}

/* decodebin's pad appears once the file is typed; link it then. */
static void fakecam_on_decoded_pad(GstElement *decoder, GstPad *pad, gpointer data)
{
    (void) decoder;
    GstElement *next = GST_ELEMENT(data);
    GstPad *sink = gst_element_get_static_pad(next, "sink");
    if (!gst_pad_is_linked(sink) && gst_pad_link(pad, sink) != GST_PAD_LINK_OK)
        g_warning("quorvidfakecam: cannot link the decoded picture");
    gst_object_unref(sink);
}

/*
 * source ! videoconvert ! videoscale ! capsfilter(device caps), where source
 * is either a live videotestsrc or
 *   filesrc ! decodebin ! videoconvert ! imagefreeze (live)
 * The consumer's own caps pick one of the device's formats.
 */
static GstElement *fakecam_create_element(GstDevice *device, const gchar *name)
{
    QuorvidFakeCamDevice *self = (QuorvidFakeCamDevice *) device;
    GstBin *bin = GST_BIN(gst_bin_new(name));
    GstElement *last = NULL;

    const gchar *picture = fakecam_setting("PICTURE", self->index);
    if (picture && *picture) {
        GstElement *file = fakecam_make(bin, "filesrc", "picture");
        GstElement *decoder = fakecam_make(bin, "decodebin", NULL);
        GstElement *convert = fakecam_make(bin, "videoconvert", NULL);
        GstElement *freeze = fakecam_make(bin, "imagefreeze", NULL);
        if (!file || !decoder || !convert || !freeze)
            goto failed;
        g_object_set(file, "location", picture, NULL);
        g_object_set(freeze, "is-live", TRUE, NULL);
        g_signal_connect_object(decoder, "pad-added", G_CALLBACK(fakecam_on_decoded_pad), convert, 0);
        if (!gst_element_link(file, decoder) || !gst_element_link(convert, freeze))
            goto failed;
        last = freeze;
    } else {
        const gchar *pattern = fakecam_setting("PATTERN", self->index);
        if (!pattern || !*pattern)
            pattern = FAKECAM_DEFAULT_PATTERN;
        GstElement *test = fakecam_make(bin, "videotestsrc", "pattern");
        if (!test)
            goto failed;
        g_object_set(test, "is-live", TRUE, NULL);
        guint32 argb = 0;
        if (fakecam_parse_colour(pattern, &argb)) {
            gst_util_set_object_arg(G_OBJECT(test), "pattern", "solid-color");
            g_object_set(test, "foreground-color", argb, NULL);
        } else {
            gst_util_set_object_arg(G_OBJECT(test), "pattern", pattern);
        }
        last = test;
    }

    {
        GstElement *convert = fakecam_make(bin, "videoconvert", NULL);
        GstElement *scale = fakecam_make(bin, "videoscale", NULL);
        GstElement *filter = fakecam_make(bin, "capsfilter", "formats");
        if (!convert || !scale || !filter)
            goto failed;
        GstCaps *caps = gst_device_get_caps(device);
        g_object_set(filter, "caps", caps, NULL);
        gst_caps_unref(caps);
        if (!gst_element_link_many(last, convert, scale, filter, NULL))
            goto failed;

        GstPad *target = gst_element_get_static_pad(filter, "src");
        gst_element_add_pad(GST_ELEMENT(bin), gst_ghost_pad_new("src", target));
        gst_object_unref(target);
    }
    return GST_ELEMENT(bin);

failed:
    g_warning("quorvidfakecam: cannot build the element of device %u", self->index);
    gst_object_unref(bin);
    return NULL;
}

static void quorvid_fake_cam_device_class_init(QuorvidFakeCamDeviceClass *klass)
{
    GST_DEVICE_CLASS(klass)->create_element = fakecam_create_element;
}

static void quorvid_fake_cam_device_init(QuorvidFakeCamDevice *self)
{
    self->index = 0;
}

static GstDevice *fakecam_device_new(guint index)
{
    const gchar *formats = fakecam_setting("FORMATS", index);
    GstCaps *caps = fakecam_caps_from_formats(formats ? formats : FAKECAM_DEFAULT_FORMATS);
    gchar *displayName = g_strdup_printf("Quorvid Fake Camera %u", index);
    GstStructure *properties = gst_structure_new("quorvidfakecam",
                                                 "device.api", G_TYPE_STRING, "quorvidfakecam",
                                                 "device.index", G_TYPE_UINT, index,
                                                 NULL);
    QuorvidFakeCamDevice *device = g_object_new(quorvid_fake_cam_device_get_type(),
                                                "display-name", displayName,
                                                "device-class", "Video/Source",
                                                "caps", caps,
                                                "properties", properties,
                                                NULL);
    device->index = index;
    g_free(displayName);
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return GST_DEVICE(device);
}

/* ---- the provider -------------------------------------------------------- */

typedef struct {
    GstDeviceProvider parent;
} QuorvidFakeCamProvider;

typedef struct {
    GstDeviceProviderClass parent_class;
} QuorvidFakeCamProviderClass;

GType quorvid_fake_cam_provider_get_type(void);
G_DEFINE_TYPE(QuorvidFakeCamProvider, quorvid_fake_cam_provider, GST_TYPE_DEVICE_PROVIDER)

static GList *fakecam_probe(GstDeviceProvider *provider)
{
    (void) provider;
    GList *devices = NULL;
    guint count = fakecam_device_count();
    for (guint i = 0; i < count; ++i)
        devices = g_list_append(devices, fakecam_device_new(i));
    return devices;
}

/*
 * Fill the device list directly instead of gst_device_provider_device_add:
 * that one posts DEVICE_ADDED messages, and a consumer that both reads the
 * list and listens to the bus would see every camera twice.
 */
static gboolean fakecam_start(GstDeviceProvider *provider)
{
    const gchar *hide = g_getenv("QUORVID_FAKECAM_HIDE_OTHERS");
    if (g_strcmp0(hide, "0") != 0) {
        gst_device_provider_hide_provider(provider, "v4l2deviceprovider");
        gst_device_provider_hide_provider(provider, "pipewiredeviceprovider");
        gst_device_provider_hide_provider(provider, "libcameraprovider");
    }

    GList *devices = fakecam_probe(provider);
    GST_OBJECT_LOCK(provider);
    /* Readers prepend while copying the list, so store it reversed to hand
     * the devices out in index order. */
    for (GList *item = devices; item; item = item->next) {
        GstObject *device = GST_OBJECT(item->data);
        GST_OBJECT_UNLOCK(provider);
        gboolean parented = gst_object_set_parent(device, GST_OBJECT(provider));
        GST_OBJECT_LOCK(provider);
        if (parented)
            provider->devices = g_list_prepend(provider->devices, device);
        else
            gst_object_unref(device);
    }
    GST_OBJECT_UNLOCK(provider);
    g_list_free(devices);
    return TRUE;
}

static void fakecam_stop(GstDeviceProvider *provider)
{
    (void) provider;
}

static void quorvid_fake_cam_provider_class_init(QuorvidFakeCamProviderClass *klass)
{
    GstDeviceProviderClass *providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->probe = fakecam_probe;
    providerClass->start = fakecam_start;
    providerClass->stop = fakecam_stop;
    gst_device_provider_class_set_static_metadata(providerClass,
                                                  "Quorvid fake camera provider",
                                                  "Source/Video",
                                                  "Lists fake cameras for tests and camera-less machines",
                                                  "QuorvidAccess developers");
}

static void quorvid_fake_cam_provider_init(QuorvidFakeCamProvider *self)
{
    (void) self;
}

static gboolean plugin_init(GstPlugin *plugin)
{
    GST_DEBUG_CATEGORY_INIT(fakecam_debug, "quorvidfakecam", 0, "Quorvid fake camera");
    /* Above v4l2's primary rank, so the fakes come first when both are shown. */
    return gst_device_provider_register(plugin, "quorvidfakecamprovider", GST_RANK_PRIMARY + 10,
                                        quorvid_fake_cam_provider_get_type());
}

#define PACKAGE "quorvidfakecam"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorvidfakecam,
                  "Fake camera for QuorvidAccess tests", plugin_init, "1.0", "LGPL",
                  "QuorvidAccess", "https://localhost/quorvidaccess")

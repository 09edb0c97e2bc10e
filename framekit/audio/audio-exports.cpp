// The exported wrappers of the audio objects. No exception leaves them.
#include <exception>
#include <new>

#include "audio/audio-mixer.h"
#include "audio/audio-thread.h"
#include "audio/wasapi-source.h"

extern "C" {

// The allocation uses nothrow, so running out of memory crashes here instead of throwing. AddRef
// takes the reference that the caller later gives back through fk_audio_mixer_release_ref.
FKAudioMixer* fk_create_audio_mixer(const fk_audio_mixer_info* info) {
    auto* mixer = new (std::nothrow) FKAudioMixer(info);
    if (!mixer)
        fk_crash("Out of memory while trying to allocate %lu bytes", static_cast<unsigned long>(sizeof(FKAudioMixer)));
    mixer->AddRef();
    return mixer;
}

void fk_audio_mixer_add_source(FKAudioMixer* mixer, FKAudioSource* source) {
    mixer->add_source(source);
}

void fk_audio_mixer_remove_source(FKAudioMixer* mixer, FKAudioSource* source) {
    mixer->remove_source(source);
}

void fk_audio_mixer_release_ref(FKAudioMixer** mixer) {
    fkaudio::ReleaseAudioObject(mixer);
}

// A missing info or device id is logged and returns null before anything is built. Exceptions from
// the WASAPISource constructor are logged when they are a std::exception or a C string, otherwise
// dropped, and in every case give null, so none crosses the C interface.
FKAudioSource* fk_create_audio_source(const fk_audio_source_info* info) {
    if (!info || !info->device_id) {
        fk_log(FK_LOG_ERROR, "%s\n", "fk_create_audio_source: no device id");
        return nullptr;
    }
    try {
        FKAudioSource* source = new WASAPISource(info);
        source->AddRef();
        return source;
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
    } catch (const char* text) {
        fk_log(FK_LOG_ERROR, "%s\n", text);
    } catch (...) {
    }
    return nullptr;
}

// A null source is ignored here, while the other wrappers pass their pointers on unchecked.
void fk_audio_source_set_volume(FKAudioSource* source, float volume) {
    if (source)
        source->set_volume(volume);
}

void fk_audio_source_update_device_id(FKAudioSource* source, const char* device_id) {
    source->update_device_id(device_id);
}

void fk_audio_source_release_ref(FKAudioSource** source) {
    fkaudio::ReleaseAudioObject(source);
}

}  // extern "C"

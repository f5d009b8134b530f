"""Prints what an independent reader (mido) finds in a MIDI file: one line per event, with its
absolute tick. Channels are counted from 1, as musicians count them."""
import sys

import mido

midi = mido.MidiFile(sys.argv[1])
print("type", midi.type)
print("ticks_per_beat", midi.ticks_per_beat)
print("tracks", len(midi.tracks))
for track in midi.tracks:
    tick = 0
    for message in track:
        tick += message.time
        if message.type == "set_tempo":
            print(tick, "tempo", message.tempo)
        elif message.type == "time_signature":
            print(tick, "time_signature", message.numerator, message.denominator)
        elif message.type in ("note_on", "note_off"):
            print(tick, message.type, message.channel + 1, message.note, message.velocity)
        elif message.type == "sequencer_specific":
            print(tick, "sequencer_specific", len(message.data), message.data[0])
        else:
            print(tick, message.type)

#!/usr/bin/python3
"""One side of the channel check of vl-net-selftest, played by aiortc (a standard WebRTC stack).

  aiortc_peer.py --url ws://127.0.0.1:PORT/vl-ROOM --role host|guest --sdp modern|legacy|broken

Joins the room through vl-signal. The peer that is told of the other one offers (as ours does).
--sdp picks the data section aiortc offers in: RFC 8841's or the older DTLS/SCTP form; "broken"
spoils the media line of whatever aiortc sends, offer or answer. Channels 0 (reliable) and 1
(unordered, no retransmissions) are pre-negotiated. As host it sends 200 numbered packets on each channel and an end marker on 0;
as guest it reports "aiortc: channels reliable=N ordered=yes|no unreliable=K of 200".
Only loopback candidates are used. Lines on standard output start with "aiortc: ".
Exit status: 0 done, 3 time-out or no link.
"""
import argparse
import asyncio
import json
import struct
import sys

import aioice.ice
import websockets
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

COUNT = 200
END = 0xFFFFFFFF

# Loopback only: the test stays on this machine's loopback addresses.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def say(text):
    print(f"aiortc: {text}", flush=True)


def numbered(i):
    return struct.pack("<I", i)


async def run(args):
    ws = await websockets.connect(args.url)
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    pc._sctpLegacySdp = args.sdp == "legacy"  # the form of an offer aiortc makes
    reliable = pc.createDataChannel("reliable", negotiated=True, id=0, ordered=True)
    unreliable = pc.createDataChannel("unreliable", negotiated=True, id=1, ordered=False, maxRetransmits=0)
    opened = asyncio.Event()
    peer_left = asyncio.Event()
    got, lost, ended = [], [0], asyncio.Event()
    reliable.on("open", opened.set)

    @reliable.on("message")
    def on_reliable(m):
        (i,) = struct.unpack("<I", m)
        if i == END:
            ended.set()
        else:
            got.append(i)

    @unreliable.on("message")
    def on_unreliable(m):
        lost[0] += 1

    peer = None

    async def send(kind, text):
        if args.sdp == "broken":
            text = text.replace("DTLS/SCTP", "DTLS/SCTP/X")
        await ws.send(json.dumps({"Signal": {"receiver": peer, "data": {kind: text}}}, separators=(",", ":")))

    async def signalling():
        nonlocal peer
        async for message in ws:
            event = json.loads(message)
            if "IdAssigned" in event:
                say("joined")
            elif "NewPeer" in event and peer is None:
                peer = event["NewPeer"]
                await pc.setLocalDescription(await pc.createOffer())
                say("offering")
                await send("Offer", pc.localDescription.sdp)
            elif "PeerLeft" in event:
                peer_left.set()
            elif "Signal" in event:
                sender, data = event["Signal"]["sender"], event["Signal"]["data"]
                if "Offer" in data and peer is None:
                    peer = sender
                    await pc.setRemoteDescription(RTCSessionDescription(data["Offer"], "offer"))
                    await pc.setLocalDescription(await pc.createAnswer())
                    say("answering")
                    await send("Answer", pc.localDescription.sdp)
                elif "Answer" in data and sender == peer:
                    say("answered")
                    await pc.setRemoteDescription(RTCSessionDescription(data["Answer"], "answer"))
                elif "IceCandidate" in data and sender == peer:
                    init = json.loads(data["IceCandidate"])
                    text = init["candidate"]
                    if not text:
                        continue
                    c = candidate_from_sdp(text.split(":", 1)[1] if text.startswith("candidate:") else text)
                    if c.ip != "127.0.0.1":
                        continue
                    c.sdpMid, c.sdpMLineIndex = init["sdpMid"], init["sdpMLineIndex"]
                    await pc.addIceCandidate(c)

    listener = asyncio.ensure_future(signalling())
    try:
        await asyncio.wait_for(opened.wait(), args.timeout)
    except asyncio.TimeoutError:
        say("no link")
        return 3
    say("channels open")
    if args.role == "host":
        for i in range(COUNT):
            unreliable.send(numbered(i))
            reliable.send(numbered(i))
            await asyncio.sleep(0.005)
        reliable.send(numbered(END))
        try:  # the guest drops the link once it has everything
            await asyncio.wait_for(peer_left.wait(), args.timeout)
        except asyncio.TimeoutError:
            return 3
        say("channels sent")
    else:
        try:
            await asyncio.wait_for(ended.wait(), args.timeout)
        except asyncio.TimeoutError:
            return 3
        await asyncio.sleep(0.5)
        ordered = got == list(range(len(got)))
        say(f"channels reliable={len(got)} ordered={'yes' if ordered else 'no'} unreliable={lost[0]} of {COUNT}")
    listener.cancel()
    await pc.close()
    await ws.close()
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--url", required=True)
    p.add_argument("--role", choices=["host", "guest"], required=True)
    p.add_argument("--sdp", choices=["modern", "legacy", "broken"], default="modern")
    p.add_argument("--timeout", type=float, default=60)
    sys.exit(asyncio.run(run(p.parse_args())))


if __name__ == "__main__":
    main()

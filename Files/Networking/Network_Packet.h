// The packet protocol of non-raw sockets: a 12-byte header in front of every message, so that
// a receiver can cut a byte stream back into the messages sent, and the short handshake with
// which a stream connection proves that both ends speak it.
#pragma once

#include <cstdint>

constexpr uint32_t PACKET_MAGIC = 0xDEADC0DE;     // first word of a packet header
constexpr int PACKET_HEADER_SIZE = 12;            // magic, header size (12), payload length
constexpr uint32_t DEBUGGER_PACKET_MAGIC = 0xBE11C0DE;  // the remote debugger's packets
constexpr uint32_t DEBUGGER_PACKET_HEADER = 44;

// Handshake messages (little-endian words): the server's greeting (the text and its zero
// byte), the client's answer and the server's acceptance.
constexpr char PACKET_GREETING[] = "Kestrune-Packet-1";
constexpr int PACKET_GREETING_SIZE = 18;
constexpr uint32_t PACKET_ANSWER_WORD1 = 0xCAFEBABE;
constexpr uint32_t PACKET_ANSWER_WORD2 = 0xDEAFBEAD;
constexpr int PACKET_ANSWER_SIZE = 16;
constexpr uint32_t PACKET_ACCEPT_WORD1 = 0xDEADB00B;
constexpr uint32_t PACKET_ACCEPT_WORD2 = 0xF00DBEEB;
constexpr int PACKET_ACCEPT_SIZE = 12;

inline uint32_t Packet_ReadU32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void Packet_WriteU32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
// Writes the header for a payload of length bytes; returns the header size.
inline int Packet_WriteHeader(uint8_t* p, int length)
{
    Packet_WriteU32(p, PACKET_MAGIC);
    Packet_WriteU32(p + 4, PACKET_HEADER_SIZE);
    Packet_WriteU32(p + 8, (uint32_t)length);
    return PACKET_HEADER_SIZE;
}
// The 16-byte answer and the 12-byte acceptance.
void Packet_BuildAnswer(uint8_t out[PACKET_ANSWER_SIZE]);
void Packet_BuildAcceptance(uint8_t out[PACKET_ACCEPT_SIZE]);

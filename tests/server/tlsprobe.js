// Servers for the client's connection tests, on loopback only, each printing "PORT <n>" once it
// listens and then one line per event, so that a test can tell what reached it:
//   node tlsprobe.js tls ADDRESS CERT KEY   an HTTPS server with that certificate; every request
//                                          is answered with a one-object bucket listing.
//                                          Lines: "HANDSHAKE <server name or ->", "REQUEST <method>
//                                          <target>".
//   node tlsprobe.js proxy                 an HTTP proxy that opens CONNECT tunnels to loopback.
//                                          Lines: "CONNECT <host:port>".
'use strict';

const fs = require('fs');
const https = require('https');
const http = require('http');
const net = require('net');

const listing =
    '<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>probe.txt</Key>' +
    '<LastModified>2026-12-15T10:00:00.000Z</LastModified><Size>5</Size>' +
    '<StorageClass>STANDARD</StorageClass></Contents></ListBucketResult>';

function say(line) {
    // Written at once: a pipe's writes are synchronous, so a line is out before the answer goes.
    process.stdout.write(line + '\n');
}

function loopbackOnly(address) {
    if (address !== '127.0.0.1' && address !== '::1')
        throw new Error('only loopback addresses: ' + address);
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'tls') {
    const [address, cert, key] = rest;
    loopbackOnly(address);
    const server = https.createServer({cert: fs.readFileSync(cert), key: fs.readFileSync(key)},
                                      (req, res) => {
        say('REQUEST ' + req.method + ' ' + req.url);
        req.resume();
        req.on('end', () => {
            res.writeHead(200, {'Content-Type': 'application/xml',
                                'Content-Length': Buffer.byteLength(listing)});
            res.end(listing);
        });
    });
    server.on('secureConnection', (socket) => say('HANDSHAKE ' + (socket.servername || '-')));
    server.on('tlsClientError', () => {});
    server.listen({host: address, port: 0}, () => say('PORT ' + server.address().port));
} else if (mode === 'proxy') {
    const server = http.createServer((req, res) => {
        res.writeHead(501);
        res.end();
    });
    server.on('connect', (req, client, head) => {
        say('CONNECT ' + req.url);
        const colon = req.url.lastIndexOf(':');
        const port = Number(req.url.slice(colon + 1));
        const upstream = net.connect({host: '127.0.0.1', port}, () => {
            client.write('HTTP/1.1 200 Connection established\r\n\r\n');
            if (head && head.length)
                upstream.write(head);
            upstream.pipe(client);
            client.pipe(upstream);
        });
        upstream.on('error', () => client.destroy());
        client.on('error', () => upstream.destroy());
    });
    server.listen({host: '127.0.0.1', port: 0}, () => say('PORT ' + server.address().port));
} else {
    console.error('usage: tlsprobe.js tls ADDRESS CERT KEY | proxy');
    process.exit(2);
}

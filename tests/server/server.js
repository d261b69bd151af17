#!/usr/bin/env node
'use strict';
// Local S3 server for the tests, the demo and the benchmark: s3rver plus what it lacks.
// See README.md for the command line and the control endpoints.

const crypto = require('crypto');
const fs = require('fs-extra');
const http = require('http');
const https = require('https');
const net = require('net');
const path = require('path');
const xmlParser = require('fast-xml-parser');
const he = require('he');

const S3rver = require('s3rver');
const AWSAccount = require('s3rver/lib/models/account');
const S3Error = require('s3rver/lib/models/error');
const s3rverAuthentication = require('s3rver/lib/middleware/authentication')();

const OBJECT_SUFFIX = '._S3rver_object';
const UPLOADS_DIR = '._S3rver_uploads';
const LIFECYCLE_FILE = '._S3rver_lifecycle.xml';
const MIN_PART_SIZE = 5 * 1024 * 1024;

function usage(message) {
    process.stderr.write(
        `server.js: ${message}\n` +
            'usage: node server.js --directory DIR --access-key K --secret-key S ' +
            '--cert CERT --key KEY [--bucket NAME]... [--port N] [--http] ' +
            '[--no-signature-check] [--empty-ranges-as-published] [--verbose]\n',
    );
    process.exit(2);
}

function parseArguments(argv) {
    const options = { buckets: [], port: 0, http: false, checkSignatures: true, fixEmptyRanges: true, verbose: false };
    const valued = {
        '--directory': 'directory',
        '--access-key': 'accessKey',
        '--secret-key': 'secretKey',
        '--cert': 'cert',
        '--key': 'key',
        '--port': 'port',
    };
    for (let i = 0; i < argv.length; ++i) {
        const arg = argv[i];
        if (arg === '--http') options.http = true;
        else if (arg === '--no-signature-check') options.checkSignatures = false;
        else if (arg === '--empty-ranges-as-published') options.fixEmptyRanges = false;
        else if (arg === '--verbose') options.verbose = true;
        else if (arg === '--bucket' || arg in valued) {
            if (i + 1 >= argv.length) usage(`${arg} needs a value`);
            const value = argv[++i];
            if (arg === '--bucket') options.buckets.push(value);
            else options[valued[arg]] = value;
        } else usage(`unknown argument ${arg}`);
    }
    for (const needed of ['directory', 'accessKey', 'secretKey']) {
        if (!options[needed]) usage(`--${needed.replace(/[A-Z]/g, c => '-' + c.toLowerCase())} is required`);
    }
    if (!options.http && (!options.cert || !options.key)) usage('--cert and --key are required without --http');
    options.port = Number(options.port);
    if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) usage('bad --port');
    return options;
}

const options = parseArguments(process.argv.slice(2));
const log = options.verbose ? message => process.stderr.write(message + '\n') : () => {};

// --- test controls: injected faults, throttle, request log -------------------------------------

const controls = { faults: [], bytesPerSecond: 0, requests: [], etagMode: '', held: [] };
const REQUEST_LOG_LIMIT = 10000;

const DEFAULT_FAULT_CODES = {
    500: 'InternalError',
    503: 'SlowDown',
    400: 'BadRequest',
    403: 'AccessDenied',
    404: 'NoSuchKey',
};

function takeFault(method, searchParams, range, path) {
    const index = controls.faults.findIndex(
        f =>
            (!f.method || f.method === method) &&
            (!f.param || searchParams.has(f.param)) &&
            (!f.range || (range || '').startsWith(f.range)) &&
            (!f.path || f.path === path),
    );
    if (index < 0) return null;
    const fault = controls.faults[index];
    if (--fault.remaining <= 0) controls.faults.splice(index, 1);
    return fault;
}

function resetConnection(socket) {
    // A TLS socket sits on the TCP socket it was handed; reset that one.
    const tcp = socket._parent || socket;
    if (typeof tcp.resetAndDestroy === 'function') tcp.resetAndDestroy();
    else tcp.destroy();
    socket.destroy();
}

// A fault "after" lets the request take effect and resets the connection in place of the answer,
// as when a link drops just after the server acted.
function resetInsteadOfAnswer(req, res) {
    res.writeHead = () => res;
    res.write = () => true;
    res.end = () => {
        resetConnection(req.socket);
        return res;
    };
}

// A fault "cutAfter" lets the answer begin and closes the connection once that many bytes of its
// body are out, as when a link drops mid-transfer; the client sees a short body.
function cutAnswerAfter(req, res, limit) {
    let sent = 0;
    let cut = false;
    const write = res.write.bind(res);
    const end = res.end.bind(res);
    res.write = (chunk, ...rest) => {
        if (cut) return true;
        const data = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk);
        if (sent + data.length < limit) {
            sent += data.length;
            return write(data, ...rest);
        }
        cut = true;
        write(data.subarray(0, limit - sent));
        // A graceful close sends what was written first.
        req.socket.end();
        return true;
    };
    res.end = (chunk, ...rest) => {
        if (!cut && chunk && typeof chunk !== 'function') res.write(chunk);
        if (cut) return res;
        return end(...rest.filter(arg => typeof arg === 'function'));
    };
}

function applyFault(fault, req, res) {
    if (fault.reset) {
        resetConnection(req.socket);
        return;
    }
    // Read the body first so the client is not cut off mid-send and sees the answer.
    req.resume();
    req.on('end', () => {
        const body =
            '<?xml version="1.0" encoding="UTF-8"?>\n' +
            `<Error><Code>${xmlEscape(fault.code)}</Code>` +
            `<Message>Injected fault: ${xmlEscape(fault.code)}</Message>` +
            `<RequestId>${crypto.randomBytes(8).toString('hex')}</RequestId></Error>`;
        res.writeHead(fault.status, {
            'Content-Type': 'application/xml',
            'Content-Length': Buffer.byteLength(body),
        });
        res.end(body);
    });
}

// Entity tags that are not the body's MD5, as servers give for objects encrypted with a managed or
// a customer's key, for multipart objects, or in a form of their own. Parts keep theirs, which
// completion checks.
function rewriteEtag(res, mode) {
    const setHeader = res.setHeader.bind(res);
    res.setHeader = (name, value) => {
        if (String(name).toLowerCase() !== 'etag') return setHeader(name, value);
        const hex = crypto.randomBytes(16).toString('hex');
        if (mode === 'kms') setHeader('x-amz-server-side-encryption', 'aws:kms');
        if (mode === 'customer') setHeader('x-amz-server-side-encryption-customer-algorithm', 'AES256');
        const tag = { kms: hex, customer: hex, multipart: `${hex}-3`, opaque: 'not-an-md5' }[mode];
        return setHeader(name, JSON.stringify(tag));
    };
}

// The body bytes an answer hands to its connection, counted as they go (an answer cut off or
// whose client went away counts what it sent).
function countBodyBytes(res, record) {
    const write = res.write.bind(res);
    const end = res.end.bind(res);
    const count = chunk => {
        if (chunk && typeof chunk !== 'function') record.bytes += Buffer.isBuffer(chunk) ? chunk.length : Buffer.byteLength(chunk);
    };
    res.write = (chunk, ...rest) => {
        count(chunk);
        return write(chunk, ...rest);
    };
    res.end = (chunk, ...rest) => {
        count(chunk);
        return end(chunk, ...rest);
    };
}

function sendJson(res, status, value) {
    const body = JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
}

async function uploadsInProgress() {
    const uploads = [];
    for (const bucket of await fs.readdir(options.directory)) {
        const dir = path.join(options.directory, bucket, UPLOADS_DIR);
        let ids = [];
        try {
            ids = await fs.readdir(dir);
        } catch (err) {
            if (err.code !== 'ENOENT' && err.code !== 'ENOTDIR') throw err;
        }
        for (const uploadId of ids) {
            const entries = await fs.readdir(path.join(dir, uploadId));
            const key = await fs.readFile(path.join(dir, uploadId, 'key'), 'utf8').catch(() => null);
            // Parts stored whole: a part still being written has no digest yet.
            const parts = entries.filter(name => /^\d+$/.test(name) && entries.includes(`${name}.md5`)).length;
            uploads.push({ bucket, key, uploadId, parts });
        }
    }
    return uploads;
}

async function control(req, res, url) {
    if (!net.isIP(req.socket.remoteAddress) || !isLoopback(req.socket.remoteAddress)) {
        return sendJson(res, 403, { error: 'loopback only' });
    }
    const q = url.searchParams;
    const route = `${req.method} ${url.pathname}`;
    req.resume();
    switch (route) {
        case 'POST /_ombrix/faults': {
            const reset = q.get('reset') === '1';
            const after = reset && q.get('after') === '1';
            // A held request is never answered: its client waits until it gives up or is ended.
            const hold = q.get('hold') === '1';
            // With release=1 it is kept, its body unread, until POST /_ombrix/release.
            const release = hold && q.get('release') === '1';
            const cutAfter = Number(q.get('cutAfter') || 0);
            const status = Number(q.get('status') || (reset || cutAfter || hold ? 0 : 503));
            const count = Number(q.get('count') || 1);
            if (!(Number.isInteger(cutAfter) && cutAfter >= 0)) return sendJson(res, 400, { error: 'bad cutAfter' });
            // 200 answers an error document with a success status, as S3 may for a completion.
            if (!reset && !cutAfter && !hold && !(status === 200 || (status >= 400 && status <= 599))) {
                return sendJson(res, 400, { error: 'bad status' });
            }
            if (!(Number.isInteger(count) && count > 0)) return sendJson(res, 400, { error: 'bad count' });
            controls.faults.push({
                reset,
                after,
                hold,
                release,
                status,
                code: q.get('code') || DEFAULT_FAULT_CODES[status] || 'InjectedFault',
                method: (q.get('method') || '').toUpperCase() || null,
                param: q.get('param') || null,
                range: q.get('range') || null,
                path: q.get('path') || null,
                cutAfter,
                remaining: count,
            });
            return sendJson(res, 200, { faults: controls.faults });
        }
        case 'GET /_ombrix/faults':
            return sendJson(res, 200, { faults: controls.faults });
        case 'DELETE /_ombrix/faults':
            controls.faults = [];
            return sendJson(res, 200, { faults: [] });
        case 'POST /_ombrix/throttle': {
            const bps = Number(q.get('bytesPerSecond') || 0);
            if (!(Number.isInteger(bps) && bps >= 0)) return sendJson(res, 400, { error: 'bad bytesPerSecond' });
            controls.bytesPerSecond = bps;
            return sendJson(res, 200, { bytesPerSecond: bps });
        }
        case 'POST /_ombrix/etag': {
            const mode = q.get('mode') || '';
            if (!['', 'kms', 'customer', 'multipart', 'opaque'].includes(mode)) {
                return sendJson(res, 400, { error: 'bad mode' });
            }
            controls.etagMode = mode;
            return sendJson(res, 200, { mode });
        }
        case 'GET /_ombrix/uploads':
            return sendJson(res, 200, { uploads: await uploadsInProgress() });
        case 'GET /_ombrix/requests':
            return sendJson(res, 200, { requests: controls.requests });
        case 'POST /_ombrix/release': {
            const held = controls.held;
            controls.held = [];
            for (const carry of held) carry();
            return sendJson(res, 200, { released: held.length });
        }
        case 'DELETE /_ombrix/requests':
            controls.requests = [];
            return sendJson(res, 200, { requests: [] });
        default:
            return sendJson(res, 404, { error: `no control ${route}` });
    }
}

function isLoopback(address) {
    return address === '::1' || address.startsWith('127.') || address.startsWith('::ffff:127.');
}

// --- S3 helpers -------------------------------------------------------------------------------

function xmlEscape(text) {
    return String(text).replace(
        /[&<>"']/g,
        c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c],
    );
}

function encodeRfc3986(text) {
    return encodeURIComponent(text).replace(/[!'()*]/g, c => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

// encoding-type=url answers as S3 does: form encoding (blank as "+"), slashes kept.
function encodeListingValue(text) {
    return text
        .split('/')
        .map(part => encodeRfc3986(part).replace(/%20/g, '+'))
        .join('/');
}

function compareBytes(a, b) {
    return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

function decodePathPart(raw) {
    try {
        return decodeURIComponent(raw);
    } catch {
        throw new S3Error('InvalidURI', "Couldn't parse the specified URI.");
    }
}

function xmlDocument(body) {
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + body;
}

function malformedXml() {
    return new S3Error(
        'MalformedXML',
        'The XML you provided was not well-formed or did not validate against our published schema.',
    );
}

function parseXmlBody(text) {
    if (xmlParser.validate(text) !== true) throw malformedXml();
    return xmlParser.parse(text, { tagValueProcessor: value => he.decode(value) });
}

async function readBody(req) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    return Buffer.concat(chunks);
}

function asList(value) {
    return value === undefined ? [] : [].concat(value);
}

// --- SigV4 check (s3rver checks only that the access key exists) ------------------------------

function canonicalQuery(rawQuery) {
    if (!rawQuery) return '';
    return rawQuery
        .split('&')
        .filter(Boolean)
        .map(pair => {
            const eq = pair.indexOf('=');
            const name = eq < 0 ? pair : pair.slice(0, eq);
            const value = eq < 0 ? '' : pair.slice(eq + 1);
            return [encodeRfc3986(decodePathPart(name)), encodeRfc3986(decodePathPart(value))];
        })
        .sort((a, b) => (a[0] === b[0] ? (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0) : a[0] < b[0] ? -1 : 1))
        .map(([name, value]) => `${name}=${value}`)
        .join('&');
}

function headerValues(req, name) {
    const values = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
        if (req.rawHeaders[i].toLowerCase() === name) values.push(req.rawHeaders[i + 1].trim().replace(/\s+/g, ' '));
    }
    return values.join(',');
}

function hmac(key, text) {
    return crypto.createHmac('sha256', key).update(text, 'utf8').digest();
}

function checkSignatureV4(ctx) {
    const authorization = ctx.get('authorization');
    const match =
        /^AWS4-HMAC-SHA256\s+Credential=([^/,\s]+)\/(\d{8})\/([^/,\s]+)\/([^/,\s]+)\/aws4_request\s*,\s*SignedHeaders=([^,\s]+)\s*,\s*Signature=([0-9a-fA-F]{64})\s*$/.exec(
            authorization,
        );
    if (!match) {
        throw new S3Error('AuthorizationHeaderMalformed', 'The authorization header is malformed.');
    }
    const [, accessKey, date, region, service, signedHeaders, signature] = match;
    const account = AWSAccount.registry.get(accessKey);
    if (!account) return; // s3rver answers InvalidAccessKeyId
    const secret = account.accessKeys.get(accessKey);
    const rawUrl = ctx.req.url;
    const queryAt = rawUrl.indexOf('?');
    const rawPath = queryAt < 0 ? rawUrl : rawUrl.slice(0, queryAt);
    const rawQuery = queryAt < 0 ? '' : rawUrl.slice(queryAt + 1);
    const names = signedHeaders.split(';');
    const canonicalRequest = [
        ctx.method,
        rawPath
            .split('/')
            .map(part => encodeRfc3986(decodePathPart(part)))
            .join('/'),
        canonicalQuery(rawQuery),
        names.map(name => `${name}:${headerValues(ctx.req, name)}\n`).join(''),
        signedHeaders,
        ctx.get('x-amz-content-sha256'),
    ].join('\n');
    const stringToSign = [
        'AWS4-HMAC-SHA256',
        ctx.get('x-amz-date'),
        `${date}/${region}/${service}/aws4_request`,
        crypto.createHash('sha256').update(canonicalRequest, 'utf8').digest('hex'),
    ].join('\n');
    const signingKey = hmac(hmac(hmac(hmac('AWS4' + secret, date), region), service), 'aws4_request');
    const expected = hmac(signingKey, stringToSign);
    const provided = Buffer.from(signature, 'hex');
    if (!names.includes('host') || !crypto.timingSafeEqual(expected, provided)) {
        throw new S3Error(
            'SignatureDoesNotMatch',
            'The request signature we calculated does not match the signature you provided. ' +
                'Check your key and signing method.',
            { AWSAccessKeyId: accessKey, StringToSign: stringToSign, CanonicalRequest: canonicalRequest },
        );
    }
}

// --- listing (s3rver walks its folders in an order that is not S3's key order) -----------------

async function collectKeys(bucketPath, prefix) {
    const keys = [];
    async function walk(dir, relative) {
        let entries;
        try {
            entries = await fs.readdir(dir, { withFileTypes: true });
        } catch (err) {
            if (err.code === 'ENOENT') return;
            throw err;
        }
        for (const entry of entries) {
            if (relative === '' && entry.name.startsWith('._S3rver_') && entry.isDirectory()) continue;
            if (entry.isDirectory()) {
                const sub = relative + entry.name + '/';
                if (sub.startsWith(prefix) || prefix.startsWith(sub)) await walk(path.join(dir, entry.name), sub);
            } else if (entry.name.endsWith(OBJECT_SUFFIX)) {
                const key = relative + entry.name.slice(0, -OBJECT_SUFFIX.length);
                if (key.startsWith(prefix)) keys.push(key);
            }
        }
    }
    await walk(bucketPath, '');
    return keys.sort(compareBytes);
}

function continuationToken(bucket, entry) {
    return Buffer.from(JSON.stringify([bucket, entry]), 'utf8').toString('base64');
}

function startFromToken(bucket, token) {
    try {
        const [tokenBucket, entry] = JSON.parse(Buffer.from(token, 'base64').toString('utf8'));
        if (tokenBucket === bucket && typeof entry === 'string') return entry;
    } catch {
        // answered below
    }
    throw new S3Error('InvalidArgument', 'The continuation token provided is incorrect', {
        ArgumentName: 'continuation-token',
    });
}

async function listObjects(ctx, bucket) {
    const q = ctx.query;
    const v2 = q['list-type'] === '2';
    const prefix = q.prefix || '';
    const delimiter = q.delimiter || '';
    const urlEncoded = q['encoding-type'] === 'url';
    if (q['encoding-type'] !== undefined && !urlEncoded) {
        throw new S3Error('InvalidArgument', 'Invalid Encoding Method specified in Request', {
            ArgumentName: 'encoding-type',
        });
    }
    let maxKeys = 1000;
    if (q['max-keys'] !== undefined) {
        if (!/^\d+$/.test(q['max-keys'])) {
            throw new S3Error('InvalidArgument', 'Provided max-keys not an integer or within integer range', {
                ArgumentName: 'max-keys',
            });
        }
        maxKeys = Math.min(1000, Number(q['max-keys']));
    }
    let after = '';
    if (v2) after = q['continuation-token'] ? startFromToken(bucket, q['continuation-token']) : q['start-after'] || '';
    else after = q.marker || '';

    const store = ctx.app.store;
    const keys = await collectKeys(store.getBucketPath(bucket), prefix);
    const entries = [];
    let truncated = false;
    for (const key of keys) {
        if (compareBytes(key, after) <= 0) continue;
        let entry = { key };
        if (delimiter) {
            const at = key.indexOf(delimiter, prefix.length);
            if (at >= 0) {
                const common = key.slice(0, at + delimiter.length);
                // A page that ended on a common prefix resumes after everything under it.
                if (after.startsWith(common)) continue;
                const last = entries[entries.length - 1];
                if (last && last.prefix === common) continue;
                entry = { prefix: common };
            }
        }
        if (entries.length >= maxKeys) {
            truncated = true;
            break;
        }
        entries.push(entry);
    }

    const value = urlEncoded ? encodeListingValue : text => text;
    const element = (name, text) => `<${name}>${xmlEscape(text)}</${name}>`;
    const objects = await Promise.all(
        entries.filter(e => e.key !== undefined).map(async e => ({ key: e.key, meta: await store.getMetadata(bucket, e.key) })),
    );
    const lastEntry = entries.length ? entries[entries.length - 1] : null;
    const lastName = lastEntry ? (lastEntry.key !== undefined ? lastEntry.key : lastEntry.prefix) : '';
    const parts = ['<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">', element('Name', bucket)];
    parts.push(element('Prefix', value(prefix)));
    if (v2) {
        if (q['start-after']) parts.push(element('StartAfter', value(q['start-after'])));
        if (q['continuation-token']) parts.push(element('ContinuationToken', q['continuation-token']));
        if (truncated) parts.push(element('NextContinuationToken', continuationToken(bucket, lastName)));
        parts.push(element('KeyCount', entries.length));
    } else {
        parts.push(element('Marker', value(after)));
        if (truncated && delimiter) parts.push(element('NextMarker', value(lastName)));
    }
    parts.push(element('MaxKeys', maxKeys));
    if (delimiter) parts.push(element('Delimiter', value(delimiter)));
    if (urlEncoded) parts.push(element('EncodingType', 'url'));
    parts.push(element('IsTruncated', truncated));
    for (const { key, meta } of objects) {
        parts.push(
            '<Contents>' +
                element('Key', value(key)) +
                element('LastModified', new Date(meta['last-modified']).toISOString()) +
                element('ETag', meta.etag) +
                element('Size', meta['content-length']) +
                (v2 && q['fetch-owner'] !== 'true' ? '' : '<Owner><ID>123456789000</ID><DisplayName>S3rver</DisplayName></Owner>') +
                element('StorageClass', 'STANDARD') +
                '</Contents>',
        );
    }
    for (const e of entries) {
        if (e.prefix !== undefined) parts.push(`<CommonPrefixes>${element('Prefix', value(e.prefix))}</CommonPrefixes>`);
    }
    parts.push('</ListBucketResult>');
    ctx.type = 'application/xml';
    ctx.body = xmlDocument(parts.join(''));
}

// --- bucket lifecycle configuration (s3rver answers NotImplemented) ----------------------------

function validateLifecycle(text) {
    const parsed = parseXmlBody(text);
    const root = parsed.LifecycleConfiguration;
    const rules = root ? asList(root.Rule) : [];
    if (!rules.length || Object.keys(parsed).length !== 1) throw malformedXml();
    for (const rule of rules) {
        if (typeof rule !== 'object' || !['Enabled', 'Disabled'].includes(rule.Status)) throw malformedXml();
        const days = rule.Expiration && rule.Expiration.Days;
        if (days !== undefined && !(Number.isInteger(Number(days)) && Number(days) > 0)) {
            throw new S3Error('InvalidArgument', "'Days' for Expiration action must be a positive integer");
        }
    }
}

async function lifecycle(ctx, bucket) {
    const file = path.join(ctx.app.store.getBucketPath(bucket), LIFECYCLE_FILE);
    switch (ctx.method) {
        case 'GET':
            try {
                ctx.body = await fs.readFile(file, 'utf8');
                ctx.type = 'application/xml';
            } catch (err) {
                if (err.code !== 'ENOENT') throw err;
                throw new S3Error('NoSuchLifecycleConfiguration', 'The lifecycle configuration does not exist', {
                    BucketName: bucket,
                });
            }
            return;
        case 'PUT': {
            const body = await readBody(ctx.req);
            const md5 = ctx.get('content-md5');
            if (md5 && crypto.createHash('md5').update(body).digest('base64') !== md5) {
                throw new S3Error('BadDigest', 'The Content-MD5 you specified did not match what we received.');
            }
            const text = body.toString('utf8');
            validateLifecycle(text);
            await fs.writeFile(file, text);
            ctx.status = 200;
            ctx.body = '';
            return;
        }
        case 'DELETE':
            await fs.remove(file);
            ctx.status = 204;
            return;
        default:
            throw new S3Error('MethodNotAllowed', 'The specified method is not allowed against this resource.');
    }
}

// --- multipart uploads: abort, part checks, S3-style completion -------------------------------

async function uploadDirectory(ctx, bucket, key) {
    const uploadId = ctx.query.uploadId || '';
    const dir = path.join(ctx.app.store.getBucketPath(bucket), UPLOADS_DIR, uploadId);
    const storedKey = /^[0-9a-f]{1,64}$/.test(uploadId)
        ? await fs.readFile(path.join(dir, 'key'), 'utf8').catch(() => null)
        : null;
    if (storedKey !== key) {
        throw new S3Error(
            'NoSuchUpload',
            'The specified upload does not exist. The upload ID may be invalid, or the upload ' +
                'may have been aborted or completed.',
            { UploadId: uploadId },
        );
    }
    return dir;
}

async function completeUpload(ctx, bucket, key, dir) {
    const parsed = parseXmlBody((await readBody(ctx.req)).toString('utf8'));
    const listed = parsed.CompleteMultipartUpload ? asList(parsed.CompleteMultipartUpload.Part) : [];
    if (!listed.length) {
        throw malformedXml();
    }
    const parts = listed.map(part => ({ number: Number(part.PartNumber), etag: String(part.ETag).replace(/"/g, '') }));
    const digests = [];
    for (const [i, part] of parts.entries()) {
        if (i > 0 && part.number <= parts[i - 1].number) {
            throw new S3Error('InvalidPartOrder', 'The list of parts was not in ascending order.');
        }
        const file = path.join(dir, String(part.number));
        const md5 = await fs.readFile(`${file}.md5`, 'utf8').catch(() => null);
        if (md5 === null || md5 !== part.etag) {
            throw new S3Error(
                'InvalidPart',
                'One or more of the specified parts could not be found. The part may not have been ' +
                    "uploaded, or the specified entity tag may not match the part's entity tag.",
                { UploadId: ctx.query.uploadId, PartNumber: part.number, ETag: part.etag },
            );
        }
        if (i < parts.length - 1 && (await fs.stat(file)).size < MIN_PART_SIZE) {
            throw new S3Error('EntityTooSmall', 'Your proposed upload is smaller than the minimum allowed object size.');
        }
        digests.push(Buffer.from(md5, 'hex'));
    }
    // S3's multipart entity tag: the MD5 of the parts' MD5s, then "-" and the number of parts.
    const etag = `${crypto.createHash('md5').update(Buffer.concat(digests)).digest('hex')}-${parts.length}`;
    await ctx.app.store.putObjectMultipart(bucket, ctx.query.uploadId, parts, etag);
    ctx.type = 'application/xml';
    ctx.body = xmlDocument(
        '<CompleteMultipartUploadResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">' +
            `<Location>${xmlEscape(ctx.href.split('?')[0])}</Location>` +
            `<Bucket>${xmlEscape(bucket)}</Bucket><Key>${xmlEscape(key)}</Key>` +
            `<ETag>${xmlEscape(JSON.stringify(etag))}</ETag></CompleteMultipartUploadResult>`,
    );
}

// ListParts (s3rver answers NotImplemented): one page of an upload's stored parts, from
// part-number-marker on, at most max-parts (1000 at the most, as S3 gives).
async function listParts(ctx, bucket, key, dir) {
    const marker = Number(ctx.query['part-number-marker'] || 0);
    const most = Math.min(Number(ctx.query['max-parts'] || 1000) || 1000, 1000);
    const numbers = (await fs.readdir(dir))
        .filter(name => /^[0-9]+$/.test(name))
        .map(Number)
        .filter(n => n > marker)
        .sort((a, b) => a - b);
    const page = numbers.slice(0, most);
    const element = (name, text) => `<${name}>${xmlEscape(text)}</${name}>`;
    const parts = [];
    for (const n of page) {
        const file = path.join(dir, String(n));
        const md5 = await fs.readFile(`${file}.md5`, 'utf8').catch(() => null);
        if (md5 === null) continue;
        const stat = await fs.stat(file);
        parts.push('<Part>' + element('PartNumber', n) + element('LastModified', stat.mtime.toISOString()) +
            element('ETag', JSON.stringify(md5)) + element('Size', stat.size) + '</Part>');
    }
    const truncated = numbers.length > page.length;
    ctx.type = 'application/xml';
    ctx.body = xmlDocument(
        '<ListPartsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">' +
            element('Bucket', bucket) + element('Key', key) + element('UploadId', ctx.query.uploadId) +
            element('PartNumberMarker', marker) +
            (truncated ? element('NextPartNumberMarker', page[page.length - 1]) : '') +
            element('MaxParts', most) + element('IsTruncated', truncated) + parts.join('') +
            '</ListPartsResult>',
    );
}

// ListMultipartUploads (s3rver answers NotImplemented): one page of the uploads under a prefix.
async function listUploads(ctx, bucket) {
    const prefix = ctx.query.prefix || '';
    const dir = path.join(ctx.app.store.getBucketPath(bucket), UPLOADS_DIR);
    const ids = await fs.readdir(dir).catch(err => {
        if (err.code === 'ENOENT') return [];
        throw err;
    });
    const uploads = [];
    for (const uploadId of ids) {
        const key = await fs.readFile(path.join(dir, uploadId, 'key'), 'utf8').catch(() => null);
        if (key === null || !key.startsWith(prefix)) continue;
        const stat = await fs.stat(path.join(dir, uploadId));
        const initiated = stat.birthtimeMs ? stat.birthtime : stat.ctime;
        uploads.push({ key, uploadId, initiated });
    }
    uploads.sort((a, b) => compareBytes(a.key, b.key) || a.initiated - b.initiated);
    const element = (name, text) => `<${name}>${xmlEscape(text)}</${name}>`;
    ctx.type = 'application/xml';
    ctx.body = xmlDocument(
        '<ListMultipartUploadsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">' +
            element('Bucket', bucket) +
            element('Prefix', prefix) +
            '<KeyMarker></KeyMarker><UploadIdMarker></UploadIdMarker>' +
            element('MaxUploads', 1000) +
            element('IsTruncated', false) +
            uploads
                .map(
                    u =>
                        '<Upload>' +
                        element('Key', u.key) +
                        element('UploadId', u.uploadId) +
                        element('Initiated', u.initiated.toISOString()) +
                        element('StorageClass', 'STANDARD') +
                        '</Upload>',
                )
                .join('') +
            '</ListMultipartUploadsResult>',
    );
}

async function multipart(ctx, bucket, key) {
    const dir = await uploadDirectory(ctx, bucket, key);
    if (ctx.method === 'DELETE') {
        await fs.remove(dir);
        ctx.status = 204;
        return true;
    }
    if (ctx.method === 'POST') {
        await completeUpload(ctx, bucket, key, dir);
        return true;
    }
    if (ctx.method === 'GET') {
        await listParts(ctx, bucket, key, dir);
        return true;
    }
    if (ctx.method === 'PUT') {
        const n = Number(ctx.query.partNumber);
        if (!(Number.isInteger(n) && n >= 1 && n <= 10000)) {
            throw new S3Error('InvalidArgument', 'Part number must be an integer between 1 and 10000, inclusive', {
                ArgumentName: 'partNumber',
            });
        }
    }
    return false; // s3rver stores the part
}

// --- what runs before s3rver's own routes ------------------------------------------------------

function checkKey(key) {
    // Keys are stored as paths: segments that a path would fold or climb out of are refused.
    const segments = key.split('/');
    if (segments[segments.length - 1] === '') segments.pop();
    if (key.includes('\0') || segments.some(s => s === '' || s === '.' || s === '..' || s.startsWith('._S3rver_'))) {
        throw new S3Error('InvalidArgument', 'This server cannot store a key with empty, "." or ".." segments.', {
            ArgumentName: 'key',
        });
    }
    if (Buffer.byteLength(key) > 1024) {
        throw new S3Error('KeyTooLongError', 'Your key is too long');
    }
}

// If-Match on a GET or HEAD of an object: an answer for an object whose entity tag is not one of
// those listed is PreconditionFailed (412) instead, as in S3.
async function ifMatch(ctx, next) {
    await next();
    const tag = ctx.response.get('ETag');
    if (ctx.status >= 300 || !tag) return;
    const wanted = ctx.get('if-match').split(',').map(t => t.trim().replace(/^W\//, ''));
    if (wanted.includes('*') || wanted.includes(tag)) return;
    if (ctx.body && typeof ctx.body.destroy === 'function') ctx.body.destroy();
    throw new S3Error('PreconditionFailed', 'At least one of the pre-conditions you specified did not hold', {
        Condition: 'If-Match',
    });
}

async function extensions(ctx, next) {
    const match = /^\/([^/]+)(?:\/(.*))?$/.exec(ctx.path);
    const bucket = match ? decodePathPart(match[1]) : undefined;
    const key = match && match[2] ? decodePathPart(match[2]) : '';
    if (ctx.get('authorization') || 'X-Amz-Algorithm' in ctx.query) {
        ctx.params = { bucket, key: key || undefined };
        await s3rverAuthentication(ctx, async () => {});
        if (options.checkSignatures && /^AWS4-HMAC-SHA256 /i.test(ctx.get('authorization'))) checkSignatureV4(ctx);
    }
    if (!bucket) return next();
    const bucketExists = () =>
        ctx.app.store.getBucket(bucket).then(found => {
            if (!found) throw new S3Error('NoSuchBucket', 'The specified bucket does not exist', { BucketName: bucket });
        });
    if (key) {
        checkKey(key);
        if ('uploadId' in ctx.query) {
            await bucketExists();
            if (await multipart(ctx, bucket, key)) return;
        }
        if ((ctx.method === 'GET' || ctx.method === 'HEAD') && ctx.get('if-match')) return ifMatch(ctx, next);
        return next();
    }
    if ('lifecycle' in ctx.query) {
        await bucketExists();
        return lifecycle(ctx, bucket);
    }
    if ('uploads' in ctx.query && ctx.method === 'GET') {
        await bucketExists();
        return listUploads(ctx, bucket);
    }
    const subresources = Object.keys(ctx.query).filter(
        name => !['list-type', 'prefix', 'delimiter', 'marker', 'max-keys', 'encoding-type', 'continuation-token', 'start-after', 'fetch-owner'].includes(name) && !name.startsWith('x-amz-') && !name.startsWith('X-Amz-'),
    );
    if ((ctx.method === 'GET' || ctx.method === 'HEAD') && !subresources.length) {
        await bucketExists();
        if (ctx.method === 'HEAD') {
            ctx.status = 200;
            return;
        }
        return listObjects(ctx, bucket);
    }
    return next();
}

// --- store writes ------------------------------------------------------------------------------

// s3rver answers a PUT when its hashing stream ends, before the file stream has flushed, and it
// truncates the old object first: a read right after the answer can see an empty or short object.
// Here the data goes to a temporary file, renamed over the object once it is on disk.
function writeStreamed(source, target) {
    return new Promise((resolve, reject) => {
        const md5 = crypto.createHash('md5');
        let size = 0;
        const out = fs.createWriteStream(target);
        source.on('error', reject);
        out.on('error', reject);
        out.on('finish', () => resolve({ size, md5: md5.digest('hex') }));
        source.on('data', chunk => {
            md5.update(chunk);
            size += chunk.length;
        });
        source.pipe(out);
    });
}

// s3rver takes an empty object's last byte to be byte 0, so a range of it claims a byte that is
// not there; S3 answers such a range InvalidRange (416), which s3rver gives when there is no content.
function fixEmptyRanges(store) {
    const getObject = store.getObject.bind(store);
    store.getObject = async function rangedGetObject(bucket, key, options) {
        const object = await getObject(bucket, key, options);
        if (object && object.range && object.content && Number(object.metadata['content-length']) === 0) {
            object.content.destroy();
            object.content = null;
        }
        return object;
    };
}

function fixStoreWrites(store) {
    store.putObject = async function putObject(object) {
        const objectPath = this.getResourcePath(object.bucket, object.key, 'object');
        await fs.mkdirp(path.dirname(objectPath));
        const temporary = `${objectPath}.${crypto.randomBytes(6).toString('hex')}.partial`;
        try {
            let result;
            if (Buffer.isBuffer(object.content)) {
                await fs.writeFile(temporary, object.content);
                result = {
                    size: object.content.length,
                    md5: crypto.createHash('md5').update(object.content).digest('hex'),
                };
            } else {
                result = await writeStreamed(object.content, temporary);
            }
            await this.putMetadata(object.bucket, object.key, object.metadata, result.md5);
            await fs.rename(temporary, objectPath);
            return result;
        } catch (err) {
            await fs.remove(temporary);
            throw err;
        }
    };
    // Completion joins the parts into the object's file: the first part becomes it and the others
    // are appended in large blocks. No hash of the whole object is made (its tag is made of the
    // parts' tags), so completing costs one pass of copying, not a copy and a hash on the server's
    // one thread as before.
    store.putObjectMultipart = async function putObjectMultipart(bucket, uploadId, parts, etag) {
        const uploadDir = path.join(this.getResourcePath(bucket, undefined, 'uploads'), uploadId);
        const [key, metadata] = await Promise.all([
            fs.readFile(path.join(uploadDir, 'key'), 'utf8'),
            fs.readFile(path.join(uploadDir, 'metadata'), 'utf8').then(JSON.parse),
        ]);
        const objectPath = this.getResourcePath(bucket, key, 'object');
        await fs.mkdirp(path.dirname(objectPath));
        const temporary = `${objectPath}.${crypto.randomBytes(6).toString('hex')}.partial`;
        const ordered = [...parts].sort((a, b) => a.number - b.number);
        try {
            await fs.rename(path.join(uploadDir, String(ordered[0].number)), temporary);
            const out = await fs.open(temporary, 'a');
            const block = Buffer.allocUnsafe(8 << 20);
            try {
                for (const part of ordered.slice(1)) {
                    const input = await fs.open(path.join(uploadDir, String(part.number)), 'r');
                    try {
                        for (;;) {
                            const { bytesRead } = await fs.read(input, block, 0, block.length, null);
                            if (bytesRead === 0) break;
                            await fs.write(out, block, 0, bytesRead);
                        }
                    } finally {
                        await fs.close(input);
                    }
                }
            } finally {
                await fs.close(out);
            }
            const { size } = await fs.stat(temporary);
            await this.putMetadata(bucket, key, metadata, etag);
            await fs.rename(temporary, objectPath);
            await fs.remove(uploadDir);
            return { size, md5: etag };
        } catch (err) {
            await fs.remove(temporary);
            throw err;
        }
    };
    store.putPart = async function putPart(bucket, uploadId, partNumber, content) {
        const partPath = path.join(this.getResourcePath(bucket, undefined, 'uploads'), uploadId, String(partNumber));
        const result = await writeStreamed(content, partPath);
        await fs.writeFile(`${partPath}.md5`, result.md5);
        return result;
    };
}

// --- start -------------------------------------------------------------------------------------

async function main() {
    await fs.mkdirp(options.directory);
    options.directory = path.resolve(options.directory);
    AWSAccount.DUMMY_ACCOUNT.revokeAccessKey('S3RVER');
    AWSAccount.DUMMY_ACCOUNT.createKeyPair(options.accessKey, options.secretKey);

    const app = new S3rver({
        directory: options.directory,
        silent: true, // its log goes to stdout, which carries only the PORT line
        vhostBuckets: false,
        configureBuckets: options.buckets.map(name => ({ name })),
    });
    const vhostAt = app.middleware.findIndex(fn => fn.name === 'vhost');
    if (vhostAt < 0) throw new Error('unexpected s3rver layout: no vhost middleware');
    app.middleware.splice(vhostAt, 0, extensions);
    fixStoreWrites(app.store);
    if (options.fixEmptyRanges) fixEmptyRanges(app.store);
    await app.configureBuckets();
    const s3 = app.callback();

    const connectionIds = new WeakMap();
    let connectionCount = 0;

    function handle(req, res) {
        const url = new URL(req.url, 'http://localhost');
        const rawPath = req.url.split('?')[0];
        if (rawPath.startsWith('/_ombrix/')) {
            control(req, res, url).catch(err => sendJson(res, 500, { error: String(err) }));
            return;
        }
        const record = { method: req.method, path: rawPath, query: url.search.slice(1), status: 0, bytes: 0 };
        if (req.headers.range) record.range = req.headers.range;
        // Which connection carried it, and over TLS whether that connection resumed a session.
        if (!connectionIds.has(req.socket)) connectionIds.set(req.socket, ++connectionCount);
        record.connection = connectionIds.get(req.socket);
        if (typeof req.socket.isSessionReused === 'function') record.tlsResumed = req.socket.isSessionReused();
        controls.requests.push(record);
        if (controls.requests.length > REQUEST_LOG_LIMIT) controls.requests.shift();
        res.on('finish', () => {
            record.status = res.statusCode;
            log(`${req.method} ${req.url} ${res.statusCode}`);
        });
        countBodyBytes(res, record);
        const fault = takeFault(req.method, url.searchParams, req.headers.range, rawPath);
        if (fault && fault.release) {
            record.fault = 'held';
            req.pause();
            controls.held.push(() => {
                record.fault = 'released';
                if (controls.etagMode && !url.searchParams.has('uploadId')) rewriteEtag(res, controls.etagMode);
                s3(req, res);
            });
            return;
        }
        if (fault && fault.hold) {
            record.fault = 'hold';
            req.resume();
            return;
        }
        if (fault && fault.cutAfter) {
            record.fault = 'cut';
            cutAnswerAfter(req, res, fault.cutAfter);
        } else if (fault && fault.after) {
            record.fault = 'reset after';
            resetInsteadOfAnswer(req, res);
        } else if (fault) {
            record.fault = fault.reset ? 'reset' : fault.status;
            return applyFault(fault, req, res);
        }
        if (controls.etagMode && !url.searchParams.has('uploadId')) rewriteEtag(res, controls.etagMode);
        s3(req, res);
    }

    const inner = options.http
        ? http.createServer(handle)
        : https.createServer({ cert: await fs.readFile(options.cert), key: await fs.readFile(options.key) }, handle);
    inner.keepAliveTimeout = 30000;
    // Throttled connections go through a loopback hop that paces both directions; the others are
    // handed to the server directly.
    await new Promise((resolve, reject) => inner.once('error', reject).listen(0, '127.0.0.1', resolve));
    const innerPort = inner.address().port;

    const sockets = new Set();
    const outer = net.createServer(socket => {
        sockets.add(socket);
        socket.on('close', () => sockets.delete(socket));
        if (!controls.bytesPerSecond) {
            inner.emit('connection', socket);
            return;
        }
        const upstream = net.connect(innerPort, '127.0.0.1');
        sockets.add(upstream);
        upstream.on('close', () => sockets.delete(upstream));
        const cut = other => err => {
            if (err && err.code === 'ECONNRESET' && other.resetAndDestroy) other.resetAndDestroy();
            else other.destroy();
        };
        socket.on('error', cut(upstream)).on('close', () => upstream.destroy());
        upstream.on('error', cut(socket)).on('close', () => socket.destroy());
        socket.pipe(paced()).pipe(upstream);
        upstream.pipe(paced()).pipe(socket);
    });
    await new Promise((resolve, reject) => outer.once('error', reject).listen(options.port, '127.0.0.1', resolve));

    const stop = () => {
        outer.close();
        inner.close();
        for (const socket of sockets) socket.destroy();
        process.exit(0);
    };
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
    process.stdout.write(`PORT ${outer.address().port}\n`);
}

function paced() {
    const { Transform } = require('stream');
    return new Transform({
        transform(chunk, encoding, done) {
            const send = offset => {
                const bps = controls.bytesPerSecond;
                if (offset >= chunk.length) return done();
                if (!bps) {
                    this.push(chunk.subarray(offset));
                    return done();
                }
                const size = Math.max(1, Math.min(chunk.length - offset, Math.ceil(bps / 20)));
                this.push(chunk.subarray(offset, offset + size));
                setTimeout(() => send(offset + size), (1000 * size) / bps);
            };
            send(0);
        },
    });
}

main().catch(err => {
    process.stderr.write(`server.js: ${err.stack || err}\n`);
    process.exit(1);
});

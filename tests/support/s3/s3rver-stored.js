'use strict';

// Starts s3rver as its own program does (same arguments), with one change to its file store:
// an object or a part counts as stored only once its bytes are in the file. The packaged store
// answers a PUT as soon as it has read the body, while the file is still being written, so a
// HEAD that follows at once may report a shorter or empty object, and a completed multipart
// upload may join a part that is still being written. On a loaded machine the tests met the
// first: a client that checks the stored size after its PUT saw 0.

const crypto = require('crypto');
const fs = require('fs-extra');
const path = require('path');
const { Transform, pipeline } = require('stream');
const FilesystemStore = require('s3rver/lib/stores/filesystem');

// Writes content (a Buffer or a readable stream) to file; resolves with [size, md5 hex] once
// every byte has been written and the file closed.
function storeContent(file, content) {
  return new Promise((resolve, reject) => {
    const md5 = crypto.createHash('md5');
    let size = 0;
    const out = fs.createWriteStream(file);
    const done = err => (err ? reject(err) : resolve([size, md5.digest('hex')]));
    if (Buffer.isBuffer(content)) {
      md5.update(content);
      size = content.length;
      out.on('error', reject);
      out.on('close', () => done());
      out.end(content);
      return;
    }
    const count = new Transform({
      transform(chunk, encoding, callback) {
        md5.update(chunk);
        size += chunk.length;
        callback(null, chunk);
      },
    });
    pipeline(content, count, out, done);
  });
}

FilesystemStore.prototype.putObject = async function putObject(object) {
  const file = this.getResourcePath(object.bucket, object.key, 'object');
  await fs.mkdirp(path.dirname(file));
  const [size, md5] = await storeContent(file, object.content);
  await this.putMetadata(object.bucket, object.key, object.metadata, md5);
  return { size, md5 };
};

FilesystemStore.prototype.putPart = async function putPart(bucket, uploadId, partNumber, content) {
  const file = path.join(this.getResourcePath(bucket, undefined, 'uploads'), uploadId, partNumber.toString());
  await fs.mkdirp(path.dirname(file));
  const [size, md5] = await storeContent(file, content);
  await fs.writeFile(`${file}.md5`, md5);
  return { size, md5 };
};

require('s3rver/bin/s3rver.js');

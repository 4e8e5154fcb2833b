#pragma once

class ofTexture;

// Anything that publishes its picture as a texture.
class ofBaseHasTexture {
public:
    virtual ~ofBaseHasTexture() = default;
    virtual ofTexture& getTexture() = 0;
    virtual const ofTexture& getTexture() const = 0;
    virtual void setTextureEnabled(bool enabled) = 0;
    virtual bool isTextureEnabled() const = 0;
};

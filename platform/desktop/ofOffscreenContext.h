#pragma once
#include <memory>
#include <string>

// A GL context with no visible window, for tests and offline rendering: a
// hidden GLFW window of the given size (its default framebuffer is readable).
class ofOffscreenContext {
public:
    // Null (with *error set) when no context can be had.
    static std::unique_ptr<ofOffscreenContext> create(int width, int height, std::string* error = nullptr);
    ~ofOffscreenContext();
    ofOffscreenContext(const ofOffscreenContext&) = delete;
    ofOffscreenContext& operator=(const ofOffscreenContext&) = delete;

    void makeCurrent();
    void swapBuffers();
    int getWidth() const { return width; }
    int getHeight() const { return height; }

    // Only create() can make the token.
    class Token {
        friend class ofOffscreenContext;
        Token() = default;
    };
    explicit ofOffscreenContext(Token) {}

private:
    void* window = nullptr;
    int width = 0;
    int height = 0;
};
